// The polling thread with the real Modbus and YDN workers against climora-sim: Modbus TCP and
// RTU (over a socat pty pair), YDN TCP, sentinels, alarms, the absolute-humidity fallback, a
// refused port and a connect that hangs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLocale>
#include <QTcpServer>

#include "acquisition/Devicereader.h"
#include "link_test_support.h"
#include "reader_test_support.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

// Each device uses its own unit id equal to id, so sharing one simulator port never makes two rows
// read the same unit.
DeviceRecord Device(const char* name, int id, const char* protocol, const char* type, int reg,
                    const char* variable, const char* format, int port) {
  DeviceRecord r = MakeDevice(QString::fromLatin1(name), id, reg);
  r[kProtocol] = QString::fromLatin1(protocol);
  r[kMeasurementType] = QString::fromLatin1(type);
  r[kVariableType] = QString::fromLatin1(variable);
  r[kDisplayingFormat] = QString::fromLatin1(format);
  r[kTcpPort] = QString::number(port);
  r[kUnitId] = QString::number(id);  // its own unit, so records never collide
  if (r[kMeasurementType] != QLatin1String("Temperature")) {  // inside the simulated range
    r[kAlarmHigh] = QStringLiteral("60");
    r[kAlarmLow] = QStringLiteral("2");
  }
  return r;
}

// The server is destroyed on return, so nothing listens on the returned port and a connect to it
// is refused; row 8 relies on this.
int ClosedPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

class RealWorkers : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale::c()); }
  // Terminate and Join stop the polling thread before host and db are destroyed.
  void TearDown() override {
    if (reader) reader->Terminate(), reader->Join();
  }
  // One pass with the program's workers.
  void RunOnePass(std::vector<DeviceRecord> rows) {
    host = std::make_unique<TestHost>(std::move(rows));
    // A 60 s interval with a 1 s timeout, so only the first pass can finish within the 20 s wait.
    reader = std::make_unique<TDeviceReader>(*host, db.path, acq);
    reader->StartReading(60, 1);
    ASSERT_TRUE(WaitUntil([&] { return host->PassCount() >= 1; }, 20000));
    reader->StopReading();
  }
  // The first reading of the row (links are read side by side, so rows come in any order).
  TestHost::Applied Reading(int row) {
    // Returns the first matching reading. A missing row is reported as a failure and yields a
    // default Applied, so the checks that follow fail too without crashing.
    return host->Read<TestHost::Applied>([&] {
      for (const auto& a : host->applied)
        if (a.row == row) return a;
      ADD_FAILURE() << "row " << row << " not read";
      return TestHost::Applied{};
    });
  }

  TempDatabase db;
  std::mutex acq;
  std::unique_ptr<TestHost> host;
  std::unique_ptr<TDeviceReader> reader;
};

TEST_F(RealWorkers, ReadingsFromTheSimulator) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  SimProcess sim({"--rtu", pty.a()});
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  const int mb = sim.port("modbus-tcp"), ydn = sim.port("ydn-tcp");
  // The serial device gets port 0 and no IP; the fields set below switch it to the pty side of the
  // simulator.
  DeviceRecord rtu = Device("rtu", 9, "Modbus RTU", "Temperature", 0, "I", "0.0", 0);
  rtu[kInterface] = "RS485";
  rtu[kSerialPort] = pty.b();
  rtu[kIpAddress] = "No use";
  RunOnePass({Device("tcp", 1, "Modbus TCP", "Temperature", 0, "I", "0.0", mb),
              Device("float", 2, "Modbus TCP", "Temperature", 2, "R2", "0.0", mb),
              Device("high", 3, "Modbus TCP", "Temperature", 20, "I", "0.0", mb),
              Device("sensor", 4, "Modbus TCP", "Temperature", 30, "I", "0.0", mb),
              Device("ydn t", 5, "YDN TCP", "Temperature", 0, "I", "0.0", ydn),
              Device("ydn h", 6, "YDN TCP", "Humidity", 0, "W", "0.0", ydn),
              Device("abs", 7, "Modbus TCP", "Absolute Humidity", 200, "W", "0.00", mb),
              Device("refused", 8, "Modbus TCP", "Temperature", 0, "I", "0.0", ClosedPort()), rtu});

  const struct {
    int row;
    const char* status;
    double low, high;
  } expected[] = {{1, "OK", 17.9, 24.1},       {2, "OK", 17.9, 24.1},    {3, "OK", 35.0, 35.0},
                  {4, "Sensor ?", -101, -101}, {5, "OK", 17.9, 24.1},    {6, "OK", 34.9, 55.1},
                  {7, "OK", 3.0, 14.0},        {8, "Error", -100, -100}, {9, "OK", 17.9, 24.1}};
  for (const auto& e : expected) {
    const TestHost::Applied a = Reading(e.row);
    EXPECT_EQ(a.text, QString::fromLatin1(e.status)) << "row " << e.row;
    EXPECT_GE(a.value, e.low) << "row " << e.row;
    EXPECT_LE(a.value, e.high) << "row " << e.row;
  }
  std::map<int, int> statusById;
  for (const auto& r : db.Records()) statusById[r.sensorId] = r.status;
  // Only rows 3, 4 and 8 leave a record in this one pass, each with its own status; the OK rows
  // write nothing because no periodic save runs.
  EXPECT_EQ(statusById, (std::map<int, int>{{3, 4}, {4, -101}, {8, -100}}));
}

TEST_F(RealWorkers, AbsoluteHumidityFromTemperatureAndHumidity) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok());
  // The simulator's registers are cleared and only constant words at 40 and 50 are served, so the
  // absolute-humidity row must still read OK from those, with the exact value checked below.
  for (const char* c : {"noregisters", "reg all 40 const 250", "reg all 50 const 500"})
    ASSERT_TRUE(sim.Command(c).startsWith("OK")) << c;
  RunOnePass({Device("abs", 1, "Modbus TCP", "Absolute Humidity", 200, "W", "0.00",
                     sim.port("modbus-tcp"))});
  EXPECT_EQ(Reading(1).text, QStringLiteral("OK"));
  EXPECT_DOUBLE_EQ(Reading(1).value, 11.509);
}

#ifdef __linux__
// Stop lets a connect that hangs run to its comm timeout (the device's step finishes, its
// failure is a real one); closing ends it at once.
TEST_F(RealWorkers, StopWaitsForTheTimeoutAndCloseEndsAConnectThatHangs) {
  DeadTarget dead;
  host = std::make_unique<TestHost>(std::vector<DeviceRecord>{
      Device("dead", 1, "Modbus TCP", "Temperature", 0, "I", "0.0", dead.Port())});
  reader = std::make_unique<TDeviceReader>(*host, db.path, acq);
  // A 1 s interval and a 1 s comm timeout bound how long the hanging connect can last.
  reader->StartReading(1, 1);
  ASSERT_TRUE(
      WaitUntil([&] { return host->Read<size_t>([&] { return host->shown.size(); }) > 0; }));
  QThread::msleep(200);  // the worker is in its connect now
  QElapsedTimer t;
  t.start();
  // Stop lets the hanging connect run to its 1 s timeout, so exactly one reading is applied and
  // one error record is written.
  reader->StopReading();
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }, 3000));
  EXPECT_LT(t.elapsed(), 2000) << "bounded by the 1 s comm timeout";
  EXPECT_EQ(host->AppliedCount(), 1u);
  EXPECT_EQ(db.Records().size(), 1u) << "the device's own communication error";

  reader->StartReading(1, 1);
  ASSERT_TRUE(
      WaitUntil([&] { return host->Read<size_t>([&] { return host->shown.size(); }) > 1; }));
  QThread::msleep(200);
  t.restart();
  // Terminate ends the hanging connect at once instead of waiting for the timeout.
  reader->Terminate();
  reader->Join();
  EXPECT_LT(t.elapsed(), 1000);
  // The reader is released while dead is still alive, and TearDown then has nothing left to
  // terminate.
  reader.reset();
}
#endif

}  // namespace
