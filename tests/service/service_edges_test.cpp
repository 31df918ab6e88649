// climorad at the edges of its life: a reload asked for while it starts, the web client from a
// folder of any name, and a large automatic deletion beside running saves.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QThread>
#include <csignal>

#include "service_fixture.h"
#include "service_sim_fixture.h"
#include "sim_process.h"
#include "storage/Database.h"
#include "support/TestUtil.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

QByteArray Ini(int webPort, const QByteArray& more = {}, int pause = 1) {
  return QStringLiteral(
             "[PC]\nPAUSE_INTERVAL=%2\nSAVE_INTERVAL=%3\nCOMM_TIMEOUT=1\n[WS]\nPORT=%1\n")
             .arg(webPort)
             .arg(pause)
             .arg(pause + 1)
             .toLatin1() +
         more;
}

// count records of device 1 in 2020, one a second, without the time index: the next start
// builds it, which takes a while.
void AddOldRecords(const DataFolder& folder, int count) {
  storage::Connection db(QStringLiteral("fill"), folder.db());
  db.Exec("drop index if exists measured_data_dt;");
  db.Exec(QStringLiteral("with recursive n(i) as (select 0 union all select i + 1 from n where i "
                         "< %1) insert into measured_data (sensor_id, dt, measured_value, status, "
                         "alarm) select 1, strftime('%Y-%m-%d %H:%M:%f', '2020-01-01', '+' || i "
                         "|| ' seconds'), 20.0, 0, 0 from n;")
              .arg(count - 1)
              .toUtf8()
              .constData());
}

using ServiceEdges = SimServiceTest;

// SIGHUP while the start builds the time index: the service lives on and reloads after start.
TEST_F(ServiceEdges, AReloadDuringStartIsAppliedAfterIt) {
  folder.Write({SimDevice("A", 0, mb, 1)}, Ini(webPort));
  AddOldRecords(folder, 1000000);
  Program svc(kService, {"--data-dir", folder.path(), "--web-dir", kWeb});
  ASSERT_TRUE(svc.WaitForLine("building the time index", 10000)) << svc.Log().toStdString();
  ::kill(pid_t(svc.Pid()), SIGHUP);
  ASSERT_TRUE(svc.WaitForLine("reloading", 20000)) << svc.Log().toStdString();
  const QString log = svc.Log();
  EXPECT_LT(log.indexOf("logging 1 devices"), log.indexOf("reloading")) << log.toStdString();
  int code = -1;
  qint64 ms = 0;
  ASSERT_TRUE(svc.SignalAndWait(SIGTERM, 3000, &code, &ms));
  EXPECT_EQ(code, 0);
}

// --web-dir serves exactly the folder given, whatever its name, not a "Web" folder beside it.
TEST_F(ServiceEdges, TheWebFolderIsTheOneGiven) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir().mkpath(root.filePath("client")) && QDir().mkpath(root.filePath("Web")));
  auto put = [&](const QString& rel, const QByteArray& text) {
    QFile f(root.filePath(rel));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  };
  put("client/index.html", "the client");
  put("Web/index.html", "a decoy");
  folder.Write({SimDevice("A", 0, mb, 1)}, Ini(webPort));
  Program svc(kService, {"--data-dir", folder.path(), "--web-dir", root.filePath("client")});
  ASSERT_TRUE(svc.WaitForLine("web server on port", 10000)) << svc.Log().toStdString();
  QByteArray body;
  ASSERT_EQ(HttpGet(webPort, "/index.html", &body), 200);
  EXPECT_EQ(body, "the client");
}

// Rows written around the device dialog: each one the dialog would refuse is not read, and the
// log says which field and why; the others are logged as usual.
TEST_F(ServiceEdges, RowsTheDialogWouldRefuseAreNamedAndNotRead) {
  DeviceRecord port0 = SimDevice("port 0", 0, mb, 1);
  port0[kTcpPort] = "0";
  DeviceRecord typo = SimDevice("typo", 0, mb, 2);
  typo[kProtocol] = "ModbusTCP";
  folder.Write({SimDevice("good", 0, mb, 3), port0, typo}, Ini(webPort, {}, 2));
  Program svc(kService, {"--data-dir", folder.path(), "--web-dir", kWeb});
  ASSERT_TRUE(svc.WaitForLine("logging 1 devices", 10000)) << svc.Log().toStdString();
  const QString log = svc.Log();
  EXPECT_TRUE(
      log.contains("\"port 0\": TCP port must be a whole number from 1 to 65535, not "
                   "\"0\"."))
      << log.toStdString();
  EXPECT_TRUE(log.contains("\"typo\": Protocol must be one of")) << log.toStdString();
  EXPECT_TRUE(log.contains("(2 not read")) << log.toStdString();
  QThread::sleep(2);
  EXPECT_EQ(folder.Int("select count(*) from measured_data where sensor_id in (select id from "
                       "sensor where name <> 'good');"),
            0)
      << "no record, not even an error, for a row that is not read";
}

// A first automatic deletion over a million records runs in batches off the main thread: the
// saves go on meanwhile without a write failure, and SIGTERM is still answered at once.
TEST_F(ServiceEdges, ALargeAutomaticDeletionLetsSavesAndSignalsThrough) {
  folder.Write({SimDevice("A", 0, mb, 1), SimDevice("B", 0, mb, 2)},
               Ini(webPort, "[DDB]\nAUTO=1\nOLDER=0\n"));
  AddOldRecords(folder, 1000000);
  Program svc(kService, {"--data-dir", folder.path(), "--web-dir", kWeb});
  ASSERT_TRUE(svc.WaitForLine("automatic deletion removed 1000000 records", 60000))
      << svc.Log().toStdString();
  EXPECT_EQ(folder.Int("select count(*) from measured_data where dt < '2021-01-01 00:00:00.000';"),
            0);
  EXPECT_FALSE(svc.Log().contains("cannot be written")) << svc.Log().toStdString();
  EXPECT_GE(folder.Int("select count(distinct dt) from measured_data where dt > "
                       "'2021-01-01 00:00:00.000' and status = 0;"),
            2)
      << "saves went on";

  AddOldRecords(folder, 400000);  // once more, and end the service in the middle of it
  ::kill(pid_t(svc.Pid()), SIGHUP);
  int code = -1;
  qint64 ms = 0;
  ASSERT_TRUE(svc.WaitForLine("reloading", 5000));
  ASSERT_TRUE(svc.SignalAndWait(SIGTERM, 3000, &code, &ms)) << svc.Log().toStdString();
  EXPECT_EQ(code, 0);
}

}  // namespace
