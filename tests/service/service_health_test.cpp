// climorad's health as a real process: READY=1, STATUS= lines and watchdog pings on a real
// notification socket; a setting or device list that keeps logging off leaves it up with the
// reason in the log, STATUS= and /status.cgi, and a SIGHUP after the fix starts logging;
// /metrics read back from the running service.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpSocket>
#include <csignal>

#include "notify_socket.h"
#include "service_fixture.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

// pc supplies the [PC] lines and must end in a newline; with the default and port 8080 the file
// reads [PC], PAUSE_INTERVAL=1, SAVE_INTERVAL=2, COMM_TIMEOUT=1, [WS], PORT=8080.
QByteArray Ini(int webPort, const QByteArray& pc = "PAUSE_INTERVAL=1\nSAVE_INTERVAL=2\n") {
  return "[PC]\n" + pc + "COMM_TIMEOUT=1\n[WS]\nPORT=" + QByteArray::number(webPort) + "\n";
}

void WriteIni(const DataFolder& f, const QByteArray& ini) {
  QFile file(f.path() + "/Climora.INI");
  // Truncate replaces the whole file, so the valid settings leave nothing of the broken ones
  // behind.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(ini);
}

QJsonObject Status(int port) {
  QByteArray body;
  // Any status but 200 gives an empty object, so each caller's default value decides how a missing
  // document is judged.
  if (HttpGet(port, "/status.cgi", &body) != 200) return {};
  return QJsonDocument::fromJson(body).object();
}

// The whole answer to GET path, headers included.
QByteArray RawGet(int port, const char* path) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, quint16(port));
  if (!s.waitForConnected(2000)) return {};
  // Unlike HttpGet this keeps the headers, which the /metrics test checks for its content type.
  s.write(QByteArray("GET ") + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  QByteArray all;
  while (s.waitForReadyRead(3000)) all += s.readAll();
  return all;
}

class ServiceHealth : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
    ASSERT_TRUE(notify.ok());
    mb = sim.port("modbus-tcp");
    webPort = FreePort();
  }
  std::unique_ptr<Program> Run() {
    // WATCHDOG_USEC=400000 asks for a ping within 400 ms; the tests expect one about every 200 ms.
    return std::make_unique<Program>(
        kService, QStringList{"--data-dir", folder.path(), "--web-dir", kWeb}, QString(),
        QStringList{"NOTIFY_SOCKET=" + notify.path(), "WATCHDOG_USEC=400000"});
  }
  bool Got(const QByteArray& message, int timeoutMs) {
    // Only an exact match counts, so READY=1 with a different STATUS= part does not.
    return notify.WaitFor([&](const QByteArray& m) { return m == message; }, timeoutMs);
  }
  long long Records() const { return folder.Int("select count(*) from measured_data;"); }

  SimProcess sim;
  NotifySocket notify;
  int mb = 0;
  int webPort = 0;
  DataFolder folder;
};

TEST_F(ServiceHealth, ReadyStatusAndPingsReachTheServiceManager) {
  folder.Write({SimDevice("A normal", 0, mb, 1)}, Ini(webPort));
  auto svc = Run();
  ASSERT_TRUE(notify.WaitFor([](const QByteArray& m) { return m.startsWith("READY=1\n"); }, 10000))
      << svc->Log().toStdString();
  // The first STATUS= is sent before any pass, so only its prefix is fixed.
  EXPECT_TRUE(notify.Values("STATUS").front().startsWith("logging 1 devices, "));
  // After a pass the status names the time of the last one, for example "logging 1 devices, last
  // pass 12:03:45".
  const QRegularExpression passed("^logging 1 devices, last pass \\d\\d:\\d\\d:\\d\\d$");
  ASSERT_TRUE(notify.WaitFor(
      [&](const QByteArray& m) {
        return m.startsWith("STATUS=") && passed.match(QString::fromUtf8(m.mid(7))).hasMatch();
      },
      10000));
  notify.Clear();
  // The lambda always returns false, so this keeps polling the socket for the full 2 s; the comma
  // operator runs Poll first.
  WaitUntil([&] { return notify.Poll(), false; }, 2000);
  // At 200 ms a ping, 2 s holds about 10; asking for 6 leaves room for scheduling delays.
  EXPECT_GE(notify.Count("WATCHDOG=1"), 6) << "a ping every 200 ms";
  EXPECT_LE(notify.Values("STATUS").size(), 1u) << "a pass a second, STATUS= every 5 s at most";

  int code = -1;
  qint64 ms = 0;
  ASSERT_TRUE(svc->SignalAndWait(SIGTERM, 3000, &code, &ms));
  EXPECT_EQ(code, 0);
  // One more poll collects STOPPING=1, sent just before the process ended.
  notify.Poll();
  EXPECT_EQ(notify.Count("STOPPING=1"), 1);
}

// One configuration that keeps logging off: devices says whether the list holds a device, and
// reason is the exact text expected in the log, STATUS= and /status.cgi.
struct HeldCase {
  const char* name;
  QByteArray pc;  // the [PC] lines
  bool devices;
  const char* reason;
};

class HeldOff : public ServiceHealth, public ::testing::WithParamInterface<HeldCase> {};

// Each of these ended the service before; now it waits with logging off and says why, and the
// reload after the fix starts logging.
TEST_P(HeldOff, TheServiceWaitsSaysWhyAndLogsAfterTheFix) {
  const HeldCase& c = GetParam();
  std::vector<DeviceRecord> devices;
  if (c.devices) devices.push_back(SimDevice("A normal", 0, mb, 1));
  folder.Write(devices, Ini(webPort, c.pc));
  auto svc = Run();
  const QString reason = QString::fromUtf8(c.reason);
  ASSERT_TRUE(svc->WaitForLine("not logging: " + reason, 10000)) << svc->Log().toStdString();
  // READY=1 still comes, carrying the reason as its status, so the service manager sees a started
  // service.
  ASSERT_TRUE(Got("READY=1\nSTATUS=not logging: " + reason.toUtf8(), 5000));
  WaitUntil([&] { return notify.Poll(), false; }, 1500);
  int code = 0;
  // A zero timeout only checks whether it has already ended; false means it is still running.
  ASSERT_FALSE(svc->WaitForExit(0, &code)) << "the service ended: " << svc->Log().toStdString();
  QJsonObject st = Status(webPort);
  // Default true, so a missing field or an empty document fails the check.
  EXPECT_EQ(st.value("running").toBool(true), false);
  EXPECT_EQ(st.value("reason").toString(), reason);
  EXPECT_EQ(Records(), 0);
  EXPECT_GE(notify.Count("WATCHDOG=1"), 3) << "a service waiting for a fix is healthy";

  // Only the no_devices case needs a device; the other cases are cured by the valid settings
  // written next.
  if (!c.devices) folder.AddDevice(SimDevice("A normal", 0, mb, 1));
  WriteIni(folder, Ini(webPort));
  ::kill(pid_t(svc->Pid()), SIGHUP);
  ASSERT_TRUE(Got("RELOADING=1\nSTATUS=reloading the device list and the settings", 5000));
  ASSERT_TRUE(notify.WaitFor(
      [](const QByteArray& m) { return m.startsWith("READY=1\nSTATUS=logging 1 devices"); }, 5000))
      << svc->Log().toStdString();
  ASSERT_TRUE(WaitUntil([&] { return Records() > 0; }, 10000)) << svc->Log().toStdString();
  st = Status(webPort);
  // The defaults are the opposite of the expected values, so a missing field fails.
  EXPECT_EQ(st.value("running").toBool(false), true);
  EXPECT_EQ(st.value("reason").toString("missing"), "");
}

// start_rule holds two valid numbers, 3 and 2, that still break the rule that saving is slower
// than reading.
const HeldCase kHeld[] = {
    {"not_a_number", "PAUSE_INTERVAL=5s\nSAVE_INTERVAL=2\n", true,
     "PAUSE_INTERVAL=5s is not a whole number; fix the setting"},
    {"out_of_range", "PAUSE_INTERVAL=1\nSAVE_INTERVAL=0\n", true,
     "SAVE_INTERVAL=0 is outside 1 to 3600; fix the setting"},
    {"start_rule", "PAUSE_INTERVAL=3\nSAVE_INTERVAL=2\n", true,
     "File save interval must be greater than sensor reading interval."},
    {"no_devices", "PAUSE_INTERVAL=1\nSAVE_INTERVAL=2\n", false,
     "no devices yet: add them in the browser (/admin) or with the desktop program"},
};
// Each case's name becomes the test suffix, e.g.
// Cases/HeldOff.TheServiceWaitsSaysWhyAndLogsAfterTheFix/no_devices, so names must be letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, HeldOff, ::testing::ValuesIn(kHeld),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceHealth, MetricsOfTheRunningService) {
  // C points at a fresh port with no listener, so every connect is refused; B's name holds quotes
  // to test label escaping.
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B \"high\"", 20, mb, 2),
                SimDevice("C refused", 0, FreePort(), 1)},
               Ini(webPort, "PAUSE_INTERVAL=2\nSAVE_INTERVAL=3\n"));
  auto svc = Run();
  ASSERT_TRUE(svc->WaitForLine("high alarm began", 10000)) << svc->Log().toStdString();
  ASSERT_TRUE(svc->WaitForLine("communication error began", 10000)) << svc->Log().toStdString();
  // Four stored rows show that passes and saves have happened before the counters are read.
  ASSERT_TRUE(WaitUntil([&] { return Records() >= 4; }, 10000));
  const QByteArray reply = RawGet(webPort, "/metrics");
  const qsizetype head = reply.indexOf("\r\n\r\n");
  ASSERT_GT(head, 0) << reply.toStdString();
  // The content type of the Prometheus text exposition format, version 0.0.4.
  EXPECT_TRUE(
      reply.left(head).toLower().contains("content-type: text/plain; version=0.0.4; charset=utf-8"))
      << reply.left(head).toStdString();
  const QByteArray body = reply.mid(head + 4);
  // A quote inside a label value must appear as a backslash followed by the quote.
  for (const char* line :
       {"climora_logging 1\n", "climora_device_status{id=\"1\",name=\"A normal\"} 0\n",
        "climora_device_status{id=\"2\",name=\"B \\\"high\\\"\"} 2\n",
        "climora_device_read_errors_total{id=\"1\",name=\"A normal\"} 0\n",
        "climora_device_status{id=\"3\",name=\"C refused\"} 3\n", "climora_records_waiting 0\n",
        "# TYPE climora_passes_total counter\n"})
    EXPECT_TRUE(body.contains(line)) << line << "\n" << body.toStdString();
  // Passes and web connections must be positive, the save time may be any token, and other lines
  // may lie between them in this order.
  const QRegularExpression figures(
      "climora_passes_total ([1-9]\\d*)\n[\\s\\S]*climora_save_seconds (\\S+)\n[\\s\\S]*"
      "climora_web_connections ([1-9]\\d*)\n");
  EXPECT_TRUE(figures.match(QString::fromUtf8(body)).hasMatch()) << body.toStdString();
  const QRegularExpression read("climora_device_read_seconds\\{id=\"1\",[^}]*\\} (\\S+)\n");
  const auto m = read.match(QString::fromUtf8(body));
  ASSERT_TRUE(m.hasMatch()) << body.toStdString();
  EXPECT_GT(m.captured(1).toDouble(), 0.0);
  EXPECT_LT(m.captured(1).toDouble(), 1.0) << "one request to a local simulator";
  const QRegularExpression errors("climora_device_read_errors_total\\{id=\"3\",[^}]*\\} (\\d+)\n");
  const auto e = errors.match(QString::fromUtf8(body));
  ASSERT_TRUE(e.hasMatch()) << body.toStdString();
  EXPECT_GE(e.captured(1).toInt(), 1);
  // The refused device must have no value line at all, neither a zero nor a stale value.
  EXPECT_FALSE(body.contains("climora_device_value{id=\"3\"")) << "an error is no value";
}

// A device that stops answering: one log line with the reason when it goes into error (not one
// per failed reading), and /status.cgi says why beside each device.
TEST_F(ServiceHealth, ErrorReasonInTheLogAndTheStatusDocument) {
  // Device 2 of the simulator stops answering before the service starts.
  ASSERT_TRUE(sim.Command("fault 2 silent").startsWith("OK"));
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B silent", 0, mb, 2)}, Ini(webPort));
  auto svc = Run();
  const QString began = "\"B silent\": communication error began: no answer within the timeout";
  ASSERT_TRUE(svc->WaitForLine(began, 10000)) << svc->Log().toStdString();
  // More failed readings of B, and no more lines about it.
  ASSERT_TRUE(WaitUntil([&] { return sim.Command("requests 2").mid(3).toInt() >= 3; }, 15000));
  // Exactly one line names B, the start of its error, not one per failed reading.
  EXPECT_EQ(svc->Log().count("\"B silent\""), 1) << svc->Log().toStdString();
  const QJsonArray devices = Status(webPort).value("devices").toArray();
  ASSERT_EQ(devices.size(), 2);
  // Devices come back in list order, A first and B second.
  EXPECT_EQ(devices[0].toObject().value("name").toString(), "A normal");
  EXPECT_EQ(devices[0].toObject().value("status").toString(), "OK");
  EXPECT_EQ(devices[0].toObject().value("reason").toString("missing"), "");
  EXPECT_EQ(devices[1].toObject().value("status").toString(), "Error");
  EXPECT_EQ(devices[1].toObject().value("reason").toString(), "no answer within the timeout");
}

}  // namespace
