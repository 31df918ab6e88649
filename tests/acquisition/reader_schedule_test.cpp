// The pass and save schedules on the 32-bit tick, pure and driven through the polling thread
// with an injected tick.
#include <gtest/gtest.h>

#include "acquisition/Devicereader.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

// PassDue updates start in place. A pass is due only when the unsigned difference tick - start is
// strictly greater than interval, and start then moves to the last slot boundary at or before
// tick. For "wrap-around not yet", 0x00001000 - 0xFFFFF000 mod 2^32 = 8192 ≤ 10000; for "due", the
// difference is 0x2711 = 10001, so start moves by one interval.
TEST(Schedule, PassStartsAfterStrictlyMoreThanOneInterval) {
  struct Case {
    const char* label;
    uint32_t start, interval, tick;
    bool due;
    uint32_t newStart;
  };
  const Case cases[] = {
      {"before", 0, 10000, 9999, false, 0},
      {"exactly one interval", 0, 10000, 10000, false, 0},
      {"one ms more", 0, 10000, 10001, true, 10000},
      {"overrun skips slots", 0, 10000, 25000, true, 20000},
      {"overrun from 20 s", 20000, 10000, 50000, true, 50000},
      {"wrap-around not yet", 0xFFFFF000u, 10000, 0x00001000u, false, 0xFFFFF000u},
      {"wrap-around due", 0xFFFFF000u, 10000, 0x00001711u, true, 0xFFFFF000u + 10000u},
  };
  for (const Case& c : cases) {
    // start is a copy because PassDue writes into it; this checks both the answer and the new
    // start.
    uint32_t start = c.start;
    EXPECT_EQ(PassDue(start, c.interval, c.tick), c.due) << c.label;
    EXPECT_EQ(start, c.newStart) << c.label;
  }
}

// SaveDue moves start by exactly one interval per due call, so a stall is caught up one save per
// call. From 0 at tick 100000: 100000, 70000 and 40000 all exceed 30000, giving starts 30000,
// 60000 and 90000; then 10000 does not. After the wrap, 29899 + 101 = 30000 is not due, but 30001
// is.
TEST(Schedule, SaveMovesOnByOneIntervalAndCatchesUp) {
  uint32_t start = 0;
  int saves = 0;
  while (SaveDue(start, 30000, 100000)) ++saves;  // a stall of 100 s
  EXPECT_EQ(saves, 3);
  EXPECT_EQ(start, 90000u);
  uint32_t wrapped = 0xFFFFFFFFu - 100;
  EXPECT_FALSE(SaveDue(wrapped, 30000, 29899));
  EXPECT_TRUE(SaveDue(wrapped, 30000, 29900));
}

// The wait is interval - elapsed + 1, so it ends on the first tick where the pass is due. In the
// wrap case elapsed is 0x100 + 0x10 = 0x110.
TEST(Schedule, WaitEndsOneTickAfterTheInterval) {
  EXPECT_EQ(TicksUntilDue(0, 10000, 3000), 7001u);
  EXPECT_EQ(TicksUntilDue(0, 10000, 10000), 1u);
  EXPECT_EQ(TicksUntilDue(0xFFFFFF00u, 1000, 0x10u), 1000u - 0x110u + 1u);
}

// Passes through the thread: each device read takes msPerDevice of the injected tick, and
// waiting between passes moves the tick on to the moment the wait ends.
struct PassRun {
  uint32_t startTick;
  int devices;
  uint32_t msPerDevice;
  // The tick at which row 1 is shown, once for each pass that is checked.
  std::vector<uint32_t> expectedStarts;
};

class PassScheduleTest : public ::testing::TestWithParam<PassRun> {};

TEST_P(PassScheduleTest, PassesStartOnTheSchedule) {
  const PassRun& run = GetParam();
  std::vector<DeviceRecord> rows;
  // Device i gets sensor id i + 1 and register i, which matches the words set for unit 1 below.
  for (int i = 0; i < run.devices; ++i) rows.push_back(MakeDevice(QString::number(i), i + 1, i));
  TestHost host(rows);
  auto tick = std::make_shared<ManualTick>(run.startTick, true);
  auto modbus = std::make_unique<FakeModbus>();
  for (int i = 0; i < run.devices; ++i) modbus->Set(1, uint16_t(i), {250});
  // Each read advances the injected tick, so a pass of n devices lasts n * msPerDevice ticks.
  modbus->beforeRead = [&](uint16_t) { tick->Advance(run.msPerDevice); };
  std::mutex passStartsLock;
  std::vector<uint32_t> passStarts;
  host.onShow = [&](int row) {
    std::lock_guard<std::mutex> g(passStartsLock);
    // Row 1 is shown first in each pass, so its tick marks when the pass started.
    if (row == 1) passStarts.push_back(tick->Now());
  };
  TempDatabase db;
  std::mutex acq;
  TDeviceReader reader(host, db.path, acq, {std::move(modbus), std::make_unique<FakeYdn>()}, tick);
  // A 10 s pass interval with a 5 s timeout.
  reader.StartReading(10, 5);
  const size_t passes = run.expectedStarts.size();
  ASSERT_TRUE(WaitUntil([&] { return host.PassCount() >= passes; }, 10000));
  reader.StopReading();
  std::lock_guard<std::mutex> g(passStartsLock);
  ASSERT_GE(passStarts.size(), passes);
  for (size_t i = 0; i < passes; ++i) EXPECT_EQ(passStarts[i], run.expectedStarts[i]) << i;

  // One end-of-pass call per pass, after its last row, with that row's timestamp.
  std::lock_guard<std::mutex> h(host.m);
  for (size_t i = 0; i < passes; ++i) {
    // Each pass applies every device once, so after pass i the count is devices * (i + 1), and the
    // pass end carries the timestamp of that last reading.
    const size_t last = size_t(run.devices) * (i + 1);
    EXPECT_EQ(host.passEnds[i].appliedSoFar, last);
    EXPECT_EQ(host.passEnds[i].last, host.applied[last - 1].t);
  }
}

// 3 devices × 1000 ms end well inside 10 s, so the next pass waits until 10001. 5 × 5000 = 25 s
// overruns the interval, so each pass starts at the tick where the previous one ended. In the wrap
// run, 2^32 - 5000 + 10001 wraps to 5001.
INSTANTIATE_TEST_SUITE_P(Runs, PassScheduleTest,
                         ::testing::Values(PassRun{0, 3, 1000, {0, 10001, 20001}},  // 3 s passes
                                           PassRun{0, 5, 5000, {0, 25000, 50000}},  // 25 s passes
                                           PassRun{0xFFFFFFFFu - 4999u,
                                                   1,
                                                   1000,  // tick wraps
                                                   {0xFFFFFFFFu - 4999u, 5001u, 15001u}}));

}  // namespace
