// The polling thread end to end with test workers: transition records in a real database,
// stop during a pass, records that cannot be read, and a prompt close.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <future>
#include <thread>

#include "acquisition/Devicereader.h"
#include "reader_test_support.h"
#include "storage/Database.h"
#include "support/TestUtil.h"

namespace {

// Shared setup for the polling tests. A test assigns setup before calling Start, so the fake
// worker already holds its register values when the reader's thread first reads.
class ReaderCycle : public ::testing::Test {
 protected:
  // Pins the default locale to C, so number text the code under test formats or parses does not
  // depend on the machine's locale.
  void SetUp() override { QLocale::setDefault(QLocale::c()); }

  // Starts a reader over rows with a fast injected tick (1 s passes).
  void Start(std::vector<DeviceRecord> rows) {
    host = std::make_unique<TestHost>(std::move(rows));
    auto m = std::make_unique<FakeModbus>();
    // The raw pointer is taken before the unique_ptr moves into ProtocolWorkers. It stays valid
    // only while reader, which then owns the worker, is alive.
    modbus = m.get();
    setup(*modbus);
    reader = std::make_unique<TDeviceReader>(
        *host, db.path, acq, ProtocolWorkers{std::move(m), std::make_unique<FakeYdn>()}, tick);
    reader->StartReading(1, 5);
  }
  void TearDown() override {
    // A test that already joined and reset reader leaves it null, so nothing is terminated twice.
    if (reader) reader->Terminate(), reader->Join();
  }

  TempDatabase db;
  std::mutex acq;
  std::shared_ptr<ManualTick> tick = std::make_shared<ManualTick>(0, true);
  // The default does nothing, leaving the fake with no register values.
  std::function<void(FakeModbus&)> setup = [](FakeModbus&) {};
  std::unique_ptr<TestHost> host;
  FakeModbus* modbus = nullptr;
  std::unique_ptr<TDeviceReader> reader;
};

TEST_F(ReaderCycle, AlarmSequenceStoresTwoTransitionRecords) {
  // Readings in tenths, one per pass. The two stored transitions are expected at indexes 2 (189,
  // 18.9) and 6 (210, 21.0); the readings between them are not expected to add a record.
  const std::vector<uint16_t> tenths = {250, 195, 189, 185, 195, 205, 210, 250};
  std::atomic<size_t> next{0};
  setup = [&](FakeModbus& m) {
    m.Set(1, 0, {250});
    m.beforeRead = [&m, &tenths, &next](uint16_t) {
      // fetch_add is atomic because beforeRead runs on the reader's thread. std::min keeps every
      // read after the eighth at the last value, 250, so extra passes add no transitions.
      const size_t i = std::min(next.fetch_add(1), tenths.size() - 1);
      m.Set(1, 0, {tenths[i]});
    };
  };
  Start({MakeDevice(QStringLiteral("Cold room"), 7)});
  ASSERT_TRUE(WaitUntil([&] { return host->AppliedCount() >= tenths.size(); }));
  reader->StopReading();
  // -1 is the state awaited once the reader has stopped, so the database is complete before it is
  // queried.
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }));

  const auto records = db.Records();
  ASSERT_EQ(records.size(), 2u);
  // host->m guards applied, which the reader's thread appends to.
  std::lock_guard<std::mutex> g(host->m);
  const struct {
    double value;
    int status, alarm;
    size_t reading;
  } expected[] = {{18.9, 3, 1, 2}, {21.0, 5, 0, 6}};
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(records[i].sensorId, 7);
    EXPECT_DOUBLE_EQ(records[i].value, expected[i].value);
    EXPECT_EQ(records[i].status, expected[i].status);
    EXPECT_EQ(records[i].alarm, expected[i].alarm);
    EXPECT_EQ(records[i].dt, storage::FormatDateTime(host->applied[expected[i].reading].t));
    EXPECT_EQ(host->applied[expected[i].reading].t.time().msec(), 0);
  }
}

// Stop while a slow device is being read: its reading completes and the transition it shows is
// stored; the device after it is not read. Only closing cuts a reading short.
TEST_F(ReaderCycle, StopDuringASlowDeviceKeepsItsTransition) {
  setup = [](FakeModbus& m) {
    m.Set(1, 0, {250});
    m.Set(1, 1, {350});  // high alarm, answered late
    m.Set(1, 2, {250});
    // Holds only the read of address 1, device B's register; A and C answer at once.
    m.beforeRead = [&m](uint16_t address) { m.Hold(address == 1); };
  };
  Start({MakeDevice("A", 1, 0), MakeDevice("B", 2, 1), MakeDevice("C", 3, 2)});
  ASSERT_TRUE(modbus->WaitHolding(5000));
  reader->StopReading();
  // Stop does not cut short the reading in progress: the state stays 1 until the held read is
  // released.
  EXPECT_EQ(reader->ReadState(), 1) << "the step in progress goes on";
  modbus->Hold(false);  // the device answers within its timeout
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }, 2000));
  const auto records = db.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sensorId, 2);
  EXPECT_EQ(records[0].status, 4);
  host->Read<int>([&] {
    EXPECT_EQ(host->clears, 1);
    EXPECT_EQ(host->applied.size(), 2u) << "device C is not read after Stop";
    // Clearing shown leaves only rows from the next Start, so the front() check after the restart
    // sees where that pass begins.
    host->shown.clear();
    return 0;
  });
  // Stop while a read is in progress never aborts the worker. Only closing does, as the held-read
  // close test shows.
  EXPECT_EQ(modbus->aborts, 0);

  // Without this, the next pass would hold again on device B.
  modbus->beforeRead = nullptr;
  reader->StartReading(1, 5);
  ASSERT_TRUE(WaitUntil([&] { return host->AppliedCount() >= 3; }));
  host->Read<int>([&] {
    EXPECT_EQ(host->shown.front().first, 1) << "Start begins again at row 1";
    EXPECT_EQ(host->applied[2].row, 1);
    EXPECT_EQ(host->applied[2].text, QStringLiteral("OK"));
    return 0;
  });
}

TEST_F(ReaderCycle, StopAfterAReadLetsTheDeviceFinish) {
  setup = [](FakeModbus& m) {
    m.Set(1, 0, {250});
    m.Set(1, 1, {350});  // high alarm: its transition is stored although Stop came
    m.Set(1, 2, {250});
  };
  Start({MakeDevice("A", 1, 0), MakeDevice("B", 2, 1), MakeDevice("C", 3, 2)});
  std::promise<void> applied2, stopped;
  auto stoppedFuture = stopped.get_future().share();
  std::atomic<bool> once{false};
  // once limits the block to the first time row 2 is applied. The reader's thread waits there, up
  // to 5 s, until the test has called StopReading, so Stop lands just after B's reading is
  // applied.
  host->onApply = [&](int row) {
    if (row == 2 && !once.exchange(true)) {
      applied2.set_value();
      stoppedFuture.wait_for(std::chrono::seconds(5));
    }
  };
  applied2.get_future().wait_for(std::chrono::seconds(5));
  reader->StopReading();
  stopped.set_value();
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }));
  const auto records = db.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].sensorId, 2);
  EXPECT_EQ(records[0].status, 4);
  host->Read<int>([&] {
    EXPECT_EQ(host->applied.size(), 2u) << "device C is not read after Stop";
    EXPECT_EQ(host->clears, 1);
    return 0;
  });
}

// A record the link cannot be made from is a communication error; limits that do not parse are
// no reason not to read and show the device.
TEST_F(ReaderCycle, RecordThatCannotBeReadIsACommunicationError) {
  setup = [](FakeModbus& m) {
    m.Set(1, 0, {250});
    m.Set(1, 2, {260});
    m.Set(1, 3, {270});
  };
  DeviceRecord bad = MakeDevice("B", 2, 1);
  // The port text has the letter O in place of a zero, so no link can be made for B.
  bad[kTcpPort] = QStringLiteral("15O2");
  DeviceRecord badLimit = MakeDevice("D", 4, 3);
  // A low limit that is not a number. Device D is still read, and shown with
  // kLimitsUnreadableText.
  badLimit[kAlarmLow] = QStringLiteral("twenty");
  Start({MakeDevice("A", 1, 0), bad, MakeDevice("C", 3, 2), badLimit});
  ASSERT_TRUE(WaitUntil([&] { return host->PassCount() >= 2; }));
  reader->StopReading();
  host->Read<int>([&] {
    const auto& a = host->applied;
    EXPECT_EQ(a[0].text, QStringLiteral("OK"));
    EXPECT_EQ(a[1].text, QStringLiteral("Error"));
    // -100.0 is the value shown for B's communication error; it matches the status kept by the
    // error record in the dead-device link test.
    EXPECT_EQ(a[1].value, -100.0);
    EXPECT_EQ(a[2].text, QStringLiteral("OK"));
    EXPECT_DOUBLE_EQ(a[2].value, 26.0);
    EXPECT_EQ(a[3].text, kLimitsUnreadableText);
    EXPECT_DOUBLE_EQ(a[3].value, 27.0);
    EXPECT_EQ(host->live.rowStatus[2], 3);
    EXPECT_EQ(host->live.rowStatus[4], 0);
    return 0;
  });
  // B's register is address 1. No request to it shows the bad record is rejected before any link
  // is opened.
  for (const auto& r : modbus->Requests()) EXPECT_TRUE(r.address != 1) << "nothing asked of B";
  EXPECT_EQ(db.Records().size(), 1u) << "one communication error record, for B";
}

TEST_F(ReaderCycle, CloseReturnsPromptlyDuringAHeldRead) {
  setup = [](FakeModbus& m) {
    m.Set(1, 0, {250});
    // Every read blocks until released, so the only way out is Terminate.
    m.Hold(true);
  };
  Start({MakeDevice("A", 1, 0)});
  ASSERT_TRUE(modbus->WaitHolding(5000));
  QElapsedTimer t;
  t.start();
  reader->Terminate();
  reader->Join();
  // Terminate must end a read that is blocked, well under 300 ms, and apply nothing for it.
  EXPECT_LT(t.elapsed(), 300);
  EXPECT_EQ(host->AppliedCount(), 0u);
  // Resetting here keeps TearDown from terminating and joining again.
  reader.reset();
}

TEST_F(ReaderCycle, ClosingWindowEndsTheStepQuietly) {
  setup = [](FakeModbus& m) { m.Set(1, 0, {250}); };
  // The reader is built by hand rather than through Start because closing must be set on the host
  // before the reader's thread runs.
  host = std::make_unique<TestHost>(std::vector<DeviceRecord>{MakeDevice("A", 1, 0)});
  host->closing = true;  // every hand-over is refused, as while the window closes
  auto m = std::make_unique<FakeModbus>();
  modbus = m.get();
  reader = std::make_unique<TDeviceReader>(
      *host, db.path, acq, ProtocolWorkers{std::move(m), std::make_unique<FakeYdn>()}, tick);
  reader->StartReading(1, 5);
  // Passes still complete and are counted, but with every hand-over refused nothing is read,
  // applied or stored.
  ASSERT_TRUE(WaitUntil([&] { return host->PassCount() >= 2; }));
  EXPECT_EQ(host->AppliedCount(), 0u);
  EXPECT_TRUE(modbus->Requests().empty());
  EXPECT_TRUE(db.Records().empty());
}

// A worker whose Abort takes effect late (the stopping thread preempted between the new
// generation and the Abort call): the reader must still resume it for the next Start.
class SlowAbortModbus : public FakeModbus {
 public:
  // The 50 ms delay makes Abort land after the stopping thread has already moved on. The test
  // checks this late Abort does not leave the worker aborted for the next Start.
  void Abort() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    FakeModbus::Abort();
  }
};

TEST(ReaderRestart, ReadingsAfterStopAndStartAreNotLeftAborted) {
  QLocale::setDefault(QLocale::c());
  TempDatabase db;
  std::mutex acq;
  auto tick = std::make_shared<ManualTick>(0, true);
  TestHost host({MakeDevice("A", 1, 0)});
  auto modbus = std::make_unique<SlowAbortModbus>();
  modbus->Set(1, 0, {250});
  TDeviceReader reader(host, db.path, acq,
                       ProtocolWorkers{std::move(modbus), std::make_unique<FakeYdn>()}, tick);
  reader.StartReading(1, 5);
  ASSERT_TRUE(WaitUntil([&] { return host.AppliedCount() >= 2; }));
  reader.StopReading();
  ASSERT_TRUE(WaitUntil([&] { return reader.ReadState() == -1; }));
  const size_t before = host.AppliedCount();
  reader.StartReading(1, 5);
  // Three fresh readings after the restart; each must be OK rather than failing as aborted.
  ASSERT_TRUE(WaitUntil([&] { return host.AppliedCount() >= before + 3; }));
  reader.StopReading();
  {
    std::lock_guard<std::mutex> g(host.m);
    for (size_t i = before; i < before + 3; ++i) EXPECT_EQ(host.applied[i].text, "OK") << i;
  }
  EXPECT_EQ(db.Records().size(), 0u) << "no communication-error record for a healthy device";
}

}  // namespace
