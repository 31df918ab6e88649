// Serial lines read by the polling threads against climora-sim over socat pty pairs: every fault
// the simulator injects on a line reaches the reading as its reason, and a dead unit on a serial
// line costs a TCP device beside it nothing.
#include <gtest/gtest.h>


#include "acquisition/Devicereader.h"
#include "link_test_support.h"
#include "reader_live_fixture.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

enum class Line { ModbusRtu, YdnRtu };

// A temperature device of the simulator's map on a serial line.
DeviceRecord SerialDev(Line line, const QString& path, int unit, int reg = 0) {
  DeviceRecord r = SimDevice(QStringLiteral("unit %1").arg(unit), reg, 0, unit);
  r[kInterface] = QStringLiteral("RS485");
  r[kProtocol] = line == Line::ModbusRtu ? QStringLiteral("Modbus RTU") : QStringLiteral("YDN RTU");
  r[kSerialPort] = path;
  r[kIpAddress] = QString();
  r[kTcpPort] = QString();
  return r;
}

class SerialLines : public LiveReaderTest {
 protected:
  void SetUp() override {
    LiveReaderTest::SetUp();
    ASSERT_TRUE(modbusPty.ok() && ydnPty.ok());
    ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  }
  // Rows get sensor ids 1, 2, ... in list order.
  void Start(std::vector<DeviceRecord> rows, int timeoutSeconds) {
    for (size_t i = 0; i < rows.size(); ++i) rows[i][kSensorId] = QString::number(i + 1);
    LiveReaderTest::Start(std::move(rows), timeoutSeconds);
  }

  PtyPair modbusPty, ydnPty;
  SimProcess sim{{"--rtu", modbusPty.a(), "--ydn-rtu", ydnPty.a()}};
};

// Each fault on a serial line, its unit alone, gives the reading its reason in words: what the
// grid, /status.cgi, the log and the mail show. The record keeps the status "Error".
TEST_F(SerialLines, EachFaultGivesItsReason) {
  const struct {
    Line line;
    const char* fault;  // for the row's unit; empty: none
    int reg;
    const char* status;
    const char* reason;
  } cases[] = {
      {Line::ModbusRtu, "silent", 0, "Error", "no answer within the timeout"},
      {Line::ModbusRtu, "badcrc", 0, "Error", "bad CRC or checksum"},
      {Line::ModbusRtu, "truncate 1", 0, "Error", "answer of the wrong length"},
      {Line::ModbusRtu, "extra 2", 0, "Error", "answer of the wrong length"},
      {Line::ModbusRtu, "wrongunit", 0, "Error", "answer from the wrong address"},
      {Line::ModbusRtu, "exception 2", 0, "Error", "Modbus exception 2 (illegal data address)"},
      {Line::ModbusRtu, "exception 11", 0, "Error",
       "Modbus exception 11 (gateway target device failed to respond)"},
      {Line::ModbusRtu, "", 30, "Sensor ?", "sensor error (9999)"},
      {Line::ModbusRtu, "", 0, "OK", ""},
      {Line::YdnRtu, "silent", 0, "Error", "no answer within the timeout"},
      {Line::YdnRtu, "badcrc", 0, "Error", "bad CRC or checksum"},
      {Line::YdnRtu, "truncate 1", 0, "Error", "answer of the wrong length"},
      {Line::YdnRtu, "wrongunit", 0, "Error", "answer from the wrong address"},
      {Line::YdnRtu, "rtn 4", 0, "Error", "YDN return code 04 (invalid command)"},
      {Line::YdnRtu, "rtn 0x90", 0, "Error", "YDN return code 90 (device-specific)"},
      {Line::YdnRtu, "", 0, "OK", ""},
  };
  std::vector<DeviceRecord> rows;
  int unit = 10;  // units 10.. (wrongunit answers as the next one, which has its own row)
  for (const auto& c : cases) {
    ++unit;
    const QString command = QStringLiteral("fault %1 %2").arg(unit).arg(c.fault);
    ASSERT_TRUE(!*c.fault || sim.Command(command) == "OK") << c.fault;
    const QString path = c.line == Line::ModbusRtu ? modbusPty.b() : ydnPty.b();
    rows.push_back(SerialDev(c.line, path, unit, c.reg));
  }
  Start(rows, 1);
  ASSERT_TRUE(WaitUntil([&] { return host->PassCount() >= 1; }, 40000));
  reader->StopReading();
  std::map<int, TestHost::Applied> first = FirstReadings();
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const TestHost::Applied& a = first[int(i) + 1];
    const char* line = c.line == Line::ModbusRtu ? "Modbus RTU " : "YDN RTU ";
    EXPECT_EQ(a.text, QString::fromLatin1(c.status)) << line << c.fault;
    EXPECT_EQ(a.reason, QString::fromLatin1(c.reason)) << line << c.fault;
  }
}

// A dead unit on a serial line waits out its timeout in every pass (until it backs off); a TCP
// device beside it, on a link of its own, is read in every pass on time, from the first one.
TEST_F(SerialLines, DeadSerialUnitNeverDelaysATcpDevice) {
  ASSERT_EQ(sim.Command("fault 1 silent"), "OK");
  DeviceRecord tcp = SimDevice(QStringLiteral("tcp"), 0, sim.port("modbus-tcp"), 3);
  // The dead unit first on its line, with a timeout three times the pause interval.
  Start({SerialDev(Line::ModbusRtu, modbusPty.b(), 1), SerialDev(Line::ModbusRtu, modbusPty.b(), 2),
         tcp},
        3);
  ASSERT_TRUE(WaitUntil([&] { return ReadAt(1).size() >= 2; }, 20000));
  reader->StopReading();
  ASSERT_TRUE(WaitUntil([&] { return reader->ReadState() == -1; }, 10000));
  const auto t = ReadAt(3);
  ASSERT_GE(t.size(), 5u) << "the TCP device is read while the dead unit times out";
  EXPECT_LT(t.front(), 1000) << "read in the first pass";
  for (size_t i = 1; i < t.size(); ++i)
    EXPECT_LT(t[i] - t[i - 1], 1800) << "the TCP device waited on the serial line";
  const auto dead = ReadAt(1);
  EXPECT_GE(dead.front(), 2900) << "the dead unit's reading took its whole timeout";
  ASSERT_FALSE(ReadAt(2).empty()) << "the unit behind the dead one is read in turn";
  EXPECT_GE(ReadAt(2).front(), dead.front()) << "one line: its devices strictly in turn";
  std::map<int, TestHost::Applied> first = FirstReadings();
  EXPECT_EQ(first[1].reason, QStringLiteral("no answer within the timeout"));
  EXPECT_EQ(first[2].text, QStringLiteral("OK"));
  EXPECT_EQ(first[3].text, QStringLiteral("OK"));
}

}  // namespace
