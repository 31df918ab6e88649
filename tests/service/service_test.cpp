// climorad as a real process against the simulator, with no display: it logs and serves,
// ends cleanly on SIGTERM, reloads on SIGHUP, keeps its pace beside a device that never
// answers, refuses a damaged database, and keeps the desktop program off its folder.
#include <gtest/gtest.h>

#include <QFile>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>

#include "reader_test_support.h"
#include "service_fixture.h"
#include "service_sim_fixture.h"
#include "sim_process.h"
#include "support/TestUtil.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

// The defaults give a pass every 2 s and a save every 3 s; Ini(8080) yields PAUSE_INTERVAL=2,
// SAVE_INTERVAL=3, COMM_TIMEOUT=1 and PORT=8080.
QByteArray Ini(int webPort, int pause = 2, int save = 3) {
  return QStringLiteral("[PC]\nPAUSE_INTERVAL=%1\nSAVE_INTERVAL=%2\nCOMM_TIMEOUT=1\n[WS]\nPORT=%3\n")
      .arg(pause)
      .arg(save)
      .arg(webPort)
      .toLatin1();
}

QStringList Args(const DataFolder& f) {
  return {"--data-dir", f.path(), "--web-dir", kWeb};
}

using Service = SimServiceTest;

TEST_F(Service, LogsServesAndEndsCleanlyOnSigterm) {
  // B, set up with 20 where A has 0, is the device expected to start a high alarm.
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B high", 20, mb, 2)}, Ini(webPort));
  Program svc(kService, Args(folder));
  ASSERT_TRUE(svc.WaitForLine("logging 2 devices", 10000)) << svc.Log().toStdString();
  ASSERT_TRUE(svc.WaitForLine("high alarm began", 10000)) << svc.Log().toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] { return folder.Int("select count(*) from measured_data where status = 0;") >= 2; },
      15000));
  QByteArray body;
  ASSERT_EQ(HttpGet(webPort, "/values.cgi", &body), 200);
  EXPECT_TRUE(body.startsWith("{\"values\":[0,")) << body.toStdString();
  EXPECT_TRUE(body.endsWith(",\"limits\":[0,0,2]}")) << body.toStdString();

  int code = -1;
  qint64 ms = 0;
  ASSERT_TRUE(svc.SignalAndWait(SIGTERM, 2000, &code, &ms)) << "still running after 2 s";
  EXPECT_EQ(code, 0);
  // The exit must come well inside the timeout, not merely within it.
  EXPECT_LT(ms, 2000);
  EXPECT_FALSE(folder.Leftovers()) << "the database was not closed";
  // The last save is whole: both devices under its time.
  EXPECT_EQ(folder.Int("select count(*) from measured_data where status in (0, 2) and dt = "
                       "(select max(dt) from measured_data where status in (0, 2));"),
            2);
}

// A freezer at -150 °C is a measurement: shown, judged, stored with its alarm state and charted.
TEST_F(Service, AColdReadingIsStoredAndChartedAsAValue) {
  // The simulator holds -1500 here, and the test expects every stored value to be -150.
  ASSERT_TRUE(sim.Command("reg 5 60 const -1500").startsWith("OK"));
  folder.Write({SimDevice("Freezer", 60, mb, 5)}, Ini(webPort));
  Program svc(kService, Args(folder));
  ASSERT_TRUE(svc.WaitForLine("low alarm began", 10000)) << svc.Log().toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] { return folder.Int("select count(*) from measured_data where status = 1;") > 0; },
      10000));
  EXPECT_EQ(folder.Ints("select distinct status from measured_data order by status;"),
            (std::vector<long long>{1, 3}))
      << "the transition (3) and periodic records with the low-alarm state (1), no error";
  EXPECT_EQ(folder.Int("select count(*) from measured_data where measured_value <> -150;"), 0);
  QByteArray body;
  ASSERT_EQ(HttpGet(webPort, "/chart_data.cgi?start=2000-01-01&stop=2100-01-01&ids=1", &body),
            200);
  EXPECT_TRUE(body.contains("-150")) << body.toStdString();
  ASSERT_EQ(HttpGet(webPort, "/values.cgi", &body), 200);
  EXPECT_EQ(body, "{\"values\":[0,-150],\"limits\":[0,1]}");
}

TEST_F(Service, SighupReadsANewDeviceAndNoOtherGetsAFalseRecord) {
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B high", 20, mb, 2)}, Ini(webPort));
  Program svc(kService, Args(folder));
  ASSERT_TRUE(svc.WaitForLine("high alarm began", 10000)) << svc.Log().toStdString();
  // The new name sorts ahead of A and B, so after the reload it comes first in name order.
  folder.AddDevice(SimDevice("0 sorts first", 0, mb, 3));
  ::kill(pid_t(svc.Pid()), SIGHUP);
  ASSERT_TRUE(svc.WaitForLine("reloading", 5000));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return folder.Int("select count(*) from measured_data join sensor on sensor.id = "
                          "sensor_id where sensor.name = '0 sorts first';") > 0;
      },
      15000));
  ASSERT_TRUE(WaitUntil(
      [&] { return folder.Int("select count(*) from measured_data where status = 2;") >= 2; },
      10000));
  // A stays OK, B began its alarm once and never returned from it.
  EXPECT_EQ(folder.Ints("select distinct status from measured_data where sensor_id = 1;"),
            (std::vector<long long>{0}));
  // B has exactly one record among statuses 4, 6 and -100, its single alarm start, and none after
  // the reload.
  EXPECT_EQ(folder.Int("select count(*) from measured_data where sensor_id = 2 and status in "
                       "(4, 6, -100);"),
            1);
  EXPECT_FALSE(svc.Log().contains("\"B high\": back to OK")) << svc.Log().toStdString();
}

TEST_F(Service, AnUnansweredConnectNeitherSlowsTheOthersNorTheSaves) {
  DeadTarget dead;
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B normal", 0, mb, 4),
                SimDevice("H hangs", 0, dead.Port(), 1)},
               Ini(webPort));
  Program svc(kService, Args(folder));
  ASSERT_TRUE(svc.WaitForLine("logging 3 devices", 10000)) << svc.Log().toStdString();
  // 12.5 s at one save per 3 s gives about four saves; asking for three still passes when the
  // first save comes late.
  QThread::msleep(12500);
  // Saves every 3 s: about four in 12.5 s, each with both healthy devices.
  const auto saves = folder.Ints(
      "select count(*) from measured_data where sensor_id in (1, 2) and status = 0 "
      "group by dt order by dt;");
  EXPECT_GE(saves.size(), 3u);
  for (long long n : saves) EXPECT_EQ(n, 2);
  // H is the third device inserted and has sensor id 3; -100 marks its communication error.
  EXPECT_GE(folder.Int("select count(*) from measured_data where sensor_id = 3 and status = "
                       "-100;"),
            1)
      << "the hanging device is a communication error";
}

// With only 256 descriptors, a crowd of web clients beyond that neither starves the polling
// thread (no false communication error) nor leaves a fresh request hanging.
TEST_F(Service, AWebCrowdPastTheDescriptorLimitCausesNoFalseErrors) {
  folder.Write({SimDevice("A normal", 0, mb, 1), SimDevice("B normal", 0, mb, 4)}, Ini(webPort));
  // prlimit runs the service with its open-file limit at 256, soft and hard.
  Program svc("prlimit", QStringList{"--nofile=256:256", "--", kService} + Args(folder));
  ASSERT_TRUE(svc.WaitForLine("logging 2 devices", 10000)) << svc.Log().toStdString();
  std::vector<std::unique_ptr<QTcpSocket>> crowd;
  // 400 connections, every fourth of them (100) also opening a /sse.cgi stream, exceed the 256
  // descriptors.
  for (int i = 0; i < 400; ++i) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, quint16(webPort));
    if (i % 4 == 0) s->write("GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    crowd.push_back(std::move(s));
  }
  for (auto& s : crowd) s->waitForConnected(200);
  QCoreApplication::processEvents();
  // Distinct save times before the load, compared with the count after about 5 s.
  const long long savesBefore = folder.Int("select count(distinct dt) from measured_data;");
  for (int i = 0; i < 5; ++i) {
    QElapsedTimer t;
    t.start();
    // Each fresh request must finish within 1.5 s; five of them, one second apart, span the load.
    const int status = HttpGet(webPort, "/values.cgi", nullptr);
    EXPECT_LT(t.elapsed(), 1500) << "a fresh request hung (status " << status << ")";
    QThread::msleep(1000);
  }
  EXPECT_GT(folder.Int("select count(distinct dt) from measured_data;"), savesBefore)
      << "saves went on";
  EXPECT_EQ(folder.Int("select count(*) from measured_data where status < 0;"), 0)
      << "a device got a false communication error";
  // Closing the crowd before SIGTERM lets the service shut down without those connections.
  crowd.clear();
  int code = -1;
  qint64 ms = 0;
  EXPECT_TRUE(svc.SignalAndWait(SIGTERM, 3000, &code, &ms));
}

TEST_F(Service, ADamagedDatabaseEndsWithALogLineAndAFailure) {
  QFile db(folder.db());
  ASSERT_TRUE(db.open(QIODevice::WriteOnly));
  // 8192 bytes of 'x' are not a valid database file, so opening it must fail.
  db.write(QByteArray(8192, 'x'));
  db.close();
  QFile ini(folder.path() + "/Climora.INI");
  ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
  ini.write(Ini(webPort));
  ini.close();
  Program svc(kService, Args(folder));
  int code = 0;
  ASSERT_TRUE(svc.WaitForExit(10000, &code)) << "a damaged database must not hang the service";
  EXPECT_NE(code, 0);
  EXPECT_TRUE(svc.Log().contains("cannot be used")) << svc.Log().toStdString();
}

TEST_F(Service, TheDesktopProgramIsRefusedOnTheSameFolder) {
  folder.Write({SimDevice("A normal", 0, mb, 1)}, Ini(webPort));
  // The copy sits in the data folder that climorad is using.
  const QString desktop = folder.path() + "/Climora";
  ASSERT_TRUE(QFile::copy(QStringLiteral(CLIMORA_DESKTOP_PATH), desktop));
  Program svc(kService, Args(folder));
  ASSERT_TRUE(svc.WaitForLine("logging 1 devices", 10000)) << svc.Log().toStdString();
  QDir().mkpath(folder.path() + "/tmp");
  // Its workDir becomes TMPDIR, giving it a lock apart from the service's, so the refusal is about
  // the shared data folder.
  Program gui(desktop, {}, folder.path() + "/tmp");
  EXPECT_TRUE(gui.WaitForLine("in use by climorad", 10000)) << gui.Log().toStdString();
  int code = 0;
  qint64 ms = 0;
  ASSERT_TRUE(gui.SignalAndWait(SIGTERM, 5000, &code, &ms));
  // WaitForExit gives -1 when the signal ended it, which also counts as non-zero.
  EXPECT_NE(code, 0);
}

}  // namespace
