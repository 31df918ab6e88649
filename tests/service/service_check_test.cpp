// `climorad check` on a table of data folders, each broken in one way: it names the place of
// the problem (file and key, or device and column) and what would happen, and ends with 1; a
// sound folder gives 0. It takes no lock and writes nothing, so it runs beside the service.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "service_fixture.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kTemplates = QFileInfo(kService).absolutePath() + QStringLiteral("/Sensor");

// Sound settings: a 2 s reading interval under a 3 s save interval passes the start rule, which
// the start_rule case breaks with 30 and 30. The text ends inside an open [WS] section, so a case
// can append WS keys such as PORT or TLS.
const QByteArray kGoodIni = "[PC]\nPAUSE_INTERVAL=2\nSAVE_INTERVAL=3\nCOMM_TIMEOUT=1\n[WS]\n";

// code stays -1 when check does not finish in time or crashes, so neither the expected 0 nor the
// expected 1 can match.
struct Outcome {
  int code = -1;
  QString out;
};

Outcome Check(const QStringList& args) {
  QProcess p;
  // Merged channels let an expected line be found whether check prints it to standard output or to
  // standard error.
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(kService, QStringList{"check"} + args);
  Outcome o;
  if (!p.waitForFinished(20000)) return o;
  // A crashed process has no meaningful exit code, so it is reported as -1.
  o.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  o.out = QString::fromUtf8(p.readAll());
  return o;
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // ASSERT_TRUE returns only from WriteFile, so the case's breakIt goes on after a failed open and
  // the test fails later.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

// name also becomes the test's name, and only "sound" expects exit code 0.
struct CheckCase {
  const char* name;
  // Breaks the sound folder (one device, good settings, the shipped templates).
  void (*breakIt)(DataFolder& folder, QString& templates);
  const char* expected;  // a line of the output; %1 is the data folder
};

DeviceRecord Device(const char* name, int unit) {
  // Register 0 on port 1502 with the given unit; no simulator is started for these cases.
  return SimDevice(QString::fromLatin1(name), 0, 1502, unit);
}

// Each expected text is matched as a substring, so entries ending in ": " fix only the place of
// the problem and leave its wording free.
const CheckCase kCases[] = {
    {"sound", [](DataFolder&, QString&) {}, "%1: sound (1 devices, "},
    {"not_a_number",
     [](DataFolder& f, QString&) {
       WriteFile(f.path() + "/Climora.INI", "[PC]\nPAUSE_INTERVAL=5s\nSAVE_INTERVAL=30\n");
     },
     "%1/Climora.INI [PC] PAUSE_INTERVAL: \"5s\" is not a whole number; climorad does not log "
     "until it is fixed"},
    {"port_out_of_range",
     [](DataFolder& f, QString&) {
       // PORT lands in [WS] because kGoodIni ends with that section header.
       WriteFile(f.path() + "/Climora.INI", kGoodIni + "PORT=99999\n");
     },
     "%1/Climora.INI [WS] PORT: \"99999\" is outside 1 to 65535; 80 would be used"},
    {"row_the_dialog_refuses",
     [](DataFolder& f, QString&) {
       // A is already device 1, so this row becomes id 2, as the expected line says.
       DeviceRecord bad = Device("B bad", 1);
       bad[kUnitId] = "999";
       f.AddDevice(bad);
     },
     "%1/Climora.db device \"B bad\" (id 2) column unit_id: Slave/Unit ID must be a whole number "
     "from 0 to 255, not \"999\"; this device would not be read"},
    {"start_rule",
     [](DataFolder& f, QString&) {
       WriteFile(f.path() + "/Climora.INI", "[PC]\nPAUSE_INTERVAL=30\nSAVE_INTERVAL=30\n");
     },
     "%1/Climora.INI [PC] with the device list of %1/Climora.db: File save interval must be "
     "greater than sensor reading interval; climorad does not log until it is fixed"},
    {"no_devices",
     [](DataFolder& f, QString&) {
       // The database is removed before Write so that the folder holds no device rows; the
       // expected line carries no path.
       QFile::remove(f.db());
       f.Write({}, kGoodIni);
     },
     "Please create list of devices!!!; climorad does not log until it is fixed"},
    {"templates_missing", [](DataFolder& f, QString& t) { t = f.path() + "/NoSensor"; },
     "%1/NoSensor: the templates folder does not exist; no template would be offered for a new "
     "device"},
    {"template_broken",
     [](DataFolder& f, QString& t) {
       t = f.path() + "/Sensor";
       QDir().mkpath(t);
       // A valid template is copied beside the broken one, so only Broken.xml should be named.
       QFile::copy(kTemplates + "/Modbus_TCP_ADC.xml", t + "/Modbus_TCP_ADC.xml");
       WriteFile(t + "/Broken.xml", "<quendrasensorconfigurator><unclosed>");
     },
     "%1/Sensor/Broken.xml: "},
    {"tls_file_missing",
     [](DataFolder& f, QString&) {
       // The key exists at an absolute path and the certificate is relative; the expected line
       // shows that it resolves against the data folder.
       WriteFile(f.path() + "/key.pem", "key");
       WriteFile(f.path() + "/Climora.INI", kGoodIni + "TLS=1\nTLS_CERT=cert.pem\nTLS_KEY=" +
                                                f.path().toUtf8() + "/key.pem\n");
     },
     "%1/Climora.INI [WS] TLS_CERT: %1/cert.pem does not exist; the web server cannot serve "
     "HTTPS"},
    {"database_damaged", [](DataFolder& f, QString&) { WriteFile(f.db(), QByteArray(8192, 'x')); },
     "%1/Climora.db: the database cannot be used: "},
    {"database_missing", [](DataFolder& f, QString&) { QFile::remove(f.db()); },
     "%1/Climora.db: the database does not exist; climorad would create an empty one"},
};

class ServiceCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ServiceCheck, NamesWhereAndWhatWouldBeUsed) {
  const CheckCase& c = GetParam();
  DataFolder folder;
  // Every case starts from the same folder: device A with unit 1 and kGoodIni.
  folder.Write({Device("A", 1)}, kGoodIni);
  QString templates = kTemplates;
  c.breakIt(folder, templates);
  // The listing is taken after breaking, so only entries that check itself adds or removes change
  // it; file contents are not compared.
  const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
  const Outcome o = Check({"--data-dir", folder.path(), "--templates-dir", templates});
  const bool sound = std::string(c.name) == "sound";
  EXPECT_EQ(o.code, sound ? 0 : 1) << o.out.toStdString();
  const QString line = QString::fromUtf8(c.expected).replace("%1", folder.path());
  EXPECT_TRUE(o.out.contains(line)) << "expected: " << line.toStdString() << "\n"
                                    << o.out.toStdString();
  if (!sound) {
    // The folder path followed by ": " must appear, even when the expected line names a file
    // inside the folder.
    EXPECT_TRUE(o.out.contains(folder.path() + ": ")) << "a closing line";
  }
  EXPECT_EQ(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before)
      << "check wrote into the data folder";
}

// The case names become test names, which is why they use underscores only.
INSTANTIATE_TEST_SUITE_P(Folders, ServiceCheck, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Beside a running service, on its folder: the service holds the lock, check needs none, and
// logging goes on.
TEST(ServiceCheckBeside, RunsWhileTheServiceLogsTheFolder) {
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  DataFolder folder;
  folder.Write({SimDevice("A", 0, sim.port("modbus-tcp"), 1)},
               kGoodIni + "PORT=" + QByteArray::number(FreePort()) + "\n");
  Program svc(kService, {"--data-dir", folder.path()});
  // Check starts only once the service is logging and so holds the folder's lock.
  ASSERT_TRUE(svc.WaitForLine("logging 1 devices", 10000)) << svc.Log().toStdString();
  const Outcome o = Check({"--data-dir", folder.path(), "--templates-dir", kTemplates});
  EXPECT_EQ(o.code, 0) << o.out.toStdString();
  const long long before = folder.Int("select count(*) from measured_data;");
  // The record count must grow within 8 s after check has returned, which shows that logging was
  // not disturbed.
  EXPECT_TRUE(
      WaitUntil([&] { return folder.Int("select count(*) from measured_data;") > before; }, 8000));
  int code = -1;
  // A zero wait that reports no exit means the service is still running.
  EXPECT_FALSE(svc.WaitForExit(0, &code)) << svc.Log().toStdString();
}

TEST(ServiceCheckBeside, AWrongCommandLineIsAUsageError) {
  // An unknown option and an extra argument to check both end with the usage code 2.
  EXPECT_EQ(Check({"--no-such-option"}).code, 2);
  EXPECT_EQ(Check({"extra"}).code, 2);
  QProcess p;
  p.start(kService, {"no-such-command"});
  ASSERT_TRUE(p.waitForFinished(10000));
  EXPECT_EQ(p.exitCode(), 2);
  // An unknown command also exits with 2, and its error text lists the commands, check among them.
  EXPECT_TRUE(p.readAllStandardError().contains("check")) << "the commands are listed";
}

}  // namespace
