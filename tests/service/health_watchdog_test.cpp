// The service's health on a real core and a real notification socket: the watchdog is fed only
// while the polling thread moves. A worker that holds its read (a hung link) stops the pings
// once the bound has passed; they come back when the read ends. Logging held off for a reason
// keeps the pings going and says why.
#include <gtest/gtest.h>

#include <cstdlib>

#include "acquisition/Devicereader.h"
#include "core/LoggerCore.h"
#include "notify_socket.h"
#include "reader_test_support.h"
#include "service/ServiceHealth.h"
#include "service/SystemdNotifier.h"
#include "support/TestUtil.h"

namespace {

using namespace std::chrono_literals;
const QByteArray kPing = "WATCHDOG=1";

class HealthWatchdog : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(socket.ok());
    setenv("NOTIFY_SOCKET", socket.path().toLocal8Bit().constData(), 1);
    setenv("WATCHDOG_USEC", "100000", 1);  // a ping every 50 ms
    notifier = std::make_unique<SystemdNotifier>();
    CoreThreads threads;
    threads.reader = [this](IAcquisitionHost& host, std::mutex& m, RecordStore& store) {
      auto w = std::make_unique<FakeModbus>();
      modbus = w.get();
      modbus->Set(1, 0, {250});
      return std::make_unique<TDeviceReader>(
          host, db.path, m, ProtocolWorkers{std::move(w), std::make_unique<FakeYdn>()}, nullptr,
          &store);
    };
    core = std::make_unique<LoggerCore>(db.path, threads);
    core->SetDevices({MakeDevice("A", 1)});
    HealthOptions o;
    o.statusEvery = 100ms;
    o.progressBound = 2500ms;  // a pass every second stays well inside
    health = std::make_unique<ServiceHealth>(*core, *notifier, o);
  }
  void TearDown() override {
    if (modbus) modbus->Hold(false);
    health.reset();
    core.reset();
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
  }
  // Pings received during ms. The socket is read all along: a full queue would block the
  // sender, as it would with a service manager that does not read.
  int PingsDuring(int ms) {
    socket.Clear();
    WaitUntil(
        [&] {
          socket.Poll();
          return false;
        },
        ms);
    return socket.Count(kPing);
  }
  bool StatusSays(const QByteArray& text, int timeoutMs) {
    return socket.WaitFor([&](const QByteArray& m) { return m.contains("STATUS=" + text); },
                          timeoutMs);
  }

  NotifySocket socket;
  TempDatabase db;
  FakeModbus* modbus = nullptr;
  std::unique_ptr<SystemdNotifier> notifier;
  std::unique_ptr<LoggerCore> core;
  std::unique_ptr<ServiceHealth> health;
};

TEST_F(HealthWatchdog, PingsStopWhileThePollerHangsAndComeBackAfter) {
  ASSERT_EQ(core->Start(1, 2, 1).toStdString(), "");
  health->Started();
  ASSERT_TRUE(socket.WaitFor([](const QByteArray& m) { return m.startsWith("READY=1\n"); }, 2000));
  // The first pass may already be over when the first status goes out.
  EXPECT_TRUE(socket.Values("STATUS").front().startsWith("logging 1 devices, "))
      << socket.Values("STATUS").front().toStdString();
  ASSERT_TRUE(StatusSays("logging 1 devices, last pass ", 3000));
  EXPECT_GE(PingsDuring(1500), 10) << "a moving poller is fed";

  modbus->Hold(true);
  ASSERT_TRUE(modbus->WaitHolding(3000));
  ASSERT_TRUE(socket.WaitFor(
      [](const QByteArray& m) {
        return m.startsWith("STATUS=logging 1 devices, last pass ") &&
               m.contains("; the polling thread has not moved for ");
      },
      5000))
      << "the stall is told in STATUS=";
  EXPECT_EQ(PingsDuring(1000), 0) << "a hung poller must not be fed";

  modbus->Hold(false);
  EXPECT_TRUE(socket.WaitFor([](const QByteArray& m) { return m == kPing; }, 2000))
      << "the pings come back once the read ends";
  EXPECT_GE(PingsDuring(1000), 5);
}

TEST_F(HealthWatchdog, LoggingHeldOffIsToldAndStillFed) {
  core->HoldLogging("PAUSE_INTERVAL=5s is not a whole number; fix the setting");
  health->Started();
  ASSERT_TRUE(socket.WaitFor([](const QByteArray& m) { return m.startsWith("READY=1\n"); }, 2000));
  EXPECT_EQ(socket.Values("STATUS").front(),
            "not logging: PAUSE_INTERVAL=5s is not a whole number; fix the setting");
  EXPECT_GE(PingsDuring(1000), 5) << "a service that waits for a fix is healthy";
  EXPECT_EQ(core->Status().reason, "PAUSE_INTERVAL=5s is not a whole number; fix the setting");

  // The start rule refuses in the same way; a start that succeeds clears the reason.
  core->SetDevices({});
  EXPECT_EQ(core->Start(10, 30, 20), "Please create list of devices!!!");
  ASSERT_TRUE(StatusSays("not logging: Please create list of devices!!!", 2000));
  core->SetDevices({MakeDevice("A", 1)});
  ASSERT_EQ(core->Start(1, 2, 1).toStdString(), "");
  EXPECT_TRUE(StatusSays("logging 1 devices", 2000));
  EXPECT_EQ(core->Status().reason, "");
}

}  // namespace
