// One trail, every face: the desktop program's commands (run through its main window, with the
// dialogs answered), then climorad as a real process on the same data folder (its start, the
// automatic deletion, a SIGHUP reload and its stop), then "climorad audit verify".
#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <csignal>

#include "accounts/Audit.h"
#include "common/IniFile.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "devices/QStringPrint.h"
#include "desktop/devices/Sensor.h"
#include "desktop/mqtt/MqttSettingsForm.h"
#include "reports/RecordCleanup.h"
#include "service/AuditCommands.h"
#include "service_fixture.h"
#include "desktop/shell/Deletedbrecord.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"
#include "support/TestUtil.h"

namespace {

// The service binary's path comes from the build definition CLIMORAD_PATH.
const QString kService = QStringLiteral(CLIMORAD_PATH);

// A complete Modbus TCP device on 127.0.0.1. Only the name, port and alarm high vary between
// calls.
DeviceRecord TcpDevice(const QString& name, int port, const QString& high = "30") {
  DeviceRecord r;
  r[kName] = name;
  r[kInterface] = "Ethernet";
  r[kProtocol] = "Modbus TCP";
  r[kMeasurementType] = "Temperature";
  r[kRegister] = "0";
  r[kVariableType] = "I";
  r[kDisplayingFormat] = "0.0";
  r[kUnits] = "°C";
  r[kAlarmHigh] = high;
  r[kAlarmLow] = "15";
  r[kHysteresis] = "0.5";
  r[kSerialPort] = "No use";
  r[kIpAddress] = "127.0.0.1";
  r[kTcpPort] = QString::number(port);
  r[kUnitId] = "1";
  return r;
}

// Runs act() once the next modal dialog is shown (so exec() returns when act() closes it).
void WhenModal(std::function<void(QWidget*)> act) {
  // A zero-delay timer fires only once the event loop runs, which happens inside the dialog's
  // exec(), so the modal widget exists by then.
  QTimer::singleShot(0, [act] {
    QWidget* w = QApplication::activeModalWidget();
    ASSERT_NE(w, nullptr);
    act(w);
    // If act() left the dialog open, it is rejected so that exec() returns instead of blocking the
    // test.
    if (w->isVisible()) static_cast<QDialog*>(w)->reject();  // never hang on a refusal
  });
}

struct Row {
  QString actor, face, action, object, before, after;
};

class AuditFaces : public ::testing::Test {
 protected:
  // Short intervals keep the run fast. A free web port avoids clashes. Automatic deletion is off
  // until RunService turns it on.
  void SetUp() override {
    ctx.applicationFolder = dir.path() + '/';
    ctx.iniPath = dir.filePath("Climora.INI");
    ctx.dbPath = dir.filePath("Climora.db");
    IniFile ini(ctx.iniPath);
    ini.WriteInt("PC", "PAUSE_INTERVAL", 2);
    ini.WriteInt("PC", "SAVE_INTERVAL", 30);
    ini.WriteInt("PC", "COMM_TIMEOUT", 1);
    ini.WriteInt("WS", "PORT", FreePort());
    ini.WriteInt("DDB", "AUTO", 0);
  }
  // Order matters: the core must exist before the main window, and each form's pointer is put into
  // ctx before TDelDBRecForm is built from ctx.
  void OpenDesktop() {
    core = std::make_unique<LoggerCore>(ctx.dbPath);
    ctx.core = core.get();
    main = std::make_unique<TClimoraForm>(ctx, prompter);
    settings = std::make_unique<TSettingsForm>(main.get(), ctx.iniPath, prompter);
    ctx.settingsForm = settings.get();
    ctx.settings = &settings->Held();
    sensor = std::make_unique<TSensorForm>(main.get(), dir.filePath("Sensor"), prompter);
    ctx.sensorForm = sensor.get();
    delDb = std::make_unique<TDelDBRecForm>(ctx);
    ctx.delDb = delDb.get();
  }
  // Shuts down the main window, then frees everything in reverse order of creation. ctx is rebuilt
  // keeping only the three paths, so no pointer to a freed form survives.
  void CloseDesktop() {
    if (main) main->Shutdown();
    delDb.reset();
    sensor.reset();
    settings.reset();
    main.reset();
    core.reset();
    ctx = AppContext{ctx.applicationFolder, ctx.iniPath, ctx.dbPath};
  }
  void TearDown() override { CloseDesktop(); }

  // Device rows are counted from 1, and grid row r - 1 shows device row r.
  void SelectDevice(const QString& name) {
    for (int r = 1; r < ctx.devices->RowCount(); ++r)
      if (ctx.devices->Row(r).name() == name) main->DGrid->setCurrentCell(r - 1, 0);
  }
  void AddDevice(const DeviceRecord& r) {
    // Queued before ActAddExecute so that it fills and accepts the sensor dialog once that
    // dialog's exec() runs.
    QTimer::singleShot(0, sensor.get(), [this, r] {
      sensor->SetRecord(r);
      sensor->accept();
    });
    main->ActAddExecute();
  }
  void LogRecords(long long sensorId, int daysAgo, int n) {
    // A separate connection writes records directly into the database. Each record is one second
    // older than the one before.
    storage::Connection db("records", ctx.dbPath);
    for (int i = 0; i < n; ++i)
      storage::Statement(db, Sqlcommands::L1)
          .BindInt("Psensorid", sensorId)
          .BindDateTime("Pdt", QDateTime::currentDateTime().addDays(-daysAgo).addSecs(-i))
          .BindDouble("Pmeasuredvalue", 20)
          .BindInt("Pstatus", 0)
          .BindInt("Palarm", 0)
          .Execute();
  }
  std::vector<Row> Trail() {
    // Opens its own connection, so the trail can be read while the service holds the database.
    storage::Connection db("trail", ctx.dbPath);
    storage::Statement s(db,
                         "select actor, face, action, object, before_json, after_json "
                         "from audit_trail order by id");
    std::vector<Row> out;
    while (s.Next())
      out.push_back({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Text(5)});
    return out;
  }
  QJsonObject After(const Row& r) { return QJsonDocument::fromJson(r.after.toUtf8()).object(); }

  void RunDesktopCommands();
  void RunService();

  QTemporaryDir dir;
  AppContext ctx;
  ScriptedPrompter prompter;
  std::unique_ptr<LoggerCore> core;
  std::unique_ptr<TClimoraForm> main;
  std::unique_ptr<TSettingsForm> settings;
  std::unique_ptr<TSensorForm> sensor;
  std::unique_ptr<TDelDBRecForm> delDb;
};

void AuditFaces::RunDesktopCommands() {
  OpenDesktop();
  // A free port with nothing listening gives devices that can start logging without a real
  // instrument. Cellar uses the port after it.
  const int closedPort = FreePort();
  AddDevice(TcpDevice("Hall", closedPort));
  AddDevice(TcpDevice("Cellar", closedPort + 1));
  SelectDevice("Hall");
  QTimer::singleShot(0, sensor.get(), [this, closedPort] {
    sensor->SetRecord(TcpDevice("Hall", closedPort, "35"));
    sensor->accept();
  });
  main->ActEditExecute();
  // SAVE_INTERVAL 40 is expected in the settings row, so this field maps to that key.
  WhenModal([this](QWidget*) {
    settings->EditIdle->setValue(40);
    settings->ButtonOK->click();
  });
  main->ActConfigExecute();
  // Both MQTT credentials are expected as "changed", and the password text must never appear in
  // the trail.
  WhenModal([](QWidget* w) {
    auto* d = qobject_cast<TFormMqttSettings*>(w);
    ASSERT_NE(d, nullptr);
    d->EditUser->setText("publisher");
    d->EditPassword->setText("pass word");
    d->ButtonOK->click();
  });
  main->ActMqttConfigExecute();
  main->ActStartExecute();
  ASSERT_TRUE(main->ActStop->isEnabled());
  main->ActStopExecute();
  // Five records three days old for sensor 1, for the deletion by hand to remove.
  LogRecords(1, 3, 5);
  delDb->DatePickerBefore->setDate(QDate::currentDate().addDays(-1));
  // Replaces the dialog's modal run. It picks a week for automatic deletion, then deletes, which
  // writes records.delete and then a settings row for that choice.
  delDb->runModal = [this] {
    delDb->olderItems->button(reports::cleanup::kWeek)->setChecked(true);
    delDb->OnButtonDeleteClick();  // asks (Yes), keeps the choice, closes with OK
    return delDb->result();
  };
  main->ActDeleteDBRecords->trigger();
  main->ActCompactDBExecute();
  SelectDevice("Cellar");
  main->ActDeleteExecute();
  CloseDesktop();
}

void AuditFaces::RunService() {
  IniFile ini(ctx.iniPath);
  // Automatic deletion is switched on for the service only, after the desktop part ran with it
  // off.
  ini.WriteInt("DDB", "AUTO", 1);
  ini.WriteInt("DDB", "OLDER", reports::cleanup::kDay);
  LogRecords(1, 3, 4);  // old enough for the deletion two seconds after the start
  Program svc(kService, {"--data-dir", dir.path(), "--web-dir", dir.filePath("Web")});
  // Only Hall is left, because Cellar was deleted on the desktop.
  ASSERT_TRUE(svc.WaitForLine("logging 1 devices", 15000)) << svc.Log().toStdString();
  ASSERT_TRUE(svc.WaitForLine("automatic deletion removed 4 records", 15000))
      << svc.Log().toStdString();
  // These changes are made while the service runs, so the reload triggered by SIGHUP must find
  // them as a device add and a settings change.
  ini.WriteInt("PC", "PAUSE_INTERVAL", 3);
  {
    storage::Connection db("edit", ctx.dbPath);
    ASSERT_EQ(devicelist::Insert(db, TcpDevice("Attic", FreePort())), "");
  }
  const size_t before = Trail().size();
  ::kill(pid_t(svc.Pid()), SIGHUP);
  // Waits for the two reload rows rather than for a fixed time.
  ASSERT_TRUE(WaitUntil([&] { return Trail().size() >= before + 2; }, 15000))
      << svc.Log().toStdString();
  int code = -1;
  qint64 ms = 0;
  ASSERT_TRUE(svc.SignalAndWait(SIGTERM, 15000, &code, &ms));
  EXPECT_EQ(code, 0) << svc.Log().toStdString();
  // No audit write error may appear anywhere in the service log.
  EXPECT_FALSE(svc.Log().contains("audit trail:")) << svc.Log().toStdString();
}

TEST_F(AuditFaces, EveryFaceWritesIntoOneWholeChain) {
  ASSERT_NO_FATAL_FAILURE(RunDesktopCommands());
  ASSERT_NO_FATAL_FAILURE(RunService());

  // Desktop rows name the operating system user after "desktop:".
  const QString me = "desktop:" + accounts::OsUserName();
  const std::vector<Row> trail = Trail();
  std::vector<QStringList> got;
  for (const Row& r : trail) got.push_back({r.actor, r.face, r.action, r.object});
  // One chain of 16 rows in order: 11 from the desktop, then the service's start, deletion, two
  // reload rows and stop.
  const std::vector<QStringList> expected = {
      {me, "desktop", "device.add", "device 1 (Hall)"},
      {me, "desktop", "device.add", "device 2 (Cellar)"},
      {me, "desktop", "device.edit", "device 1 (Hall)"},
      {me, "desktop", "settings.change", "settings"},  // the system settings
      {me, "desktop", "settings.change", "settings"},  // MQTT
      {me, "desktop", "logging.start", "logging"},
      {me, "desktop", "logging.stop", "logging"},
      {me, "desktop", "records.delete", "records"},
      {me, "desktop", "settings.change", "settings"},  // the automatic deletion's choice
      {me, "desktop", "database.compact", "database"},
      {me, "desktop", "device.delete", "device 2 (Cellar)"},
      {"service", "service", "logging.start", "logging"},
      {"service", "service", "records.auto_delete", "records"},
      {"reload", "service", "device.add", "device 3 (Attic)"},
      {"reload", "service", "settings.change", "settings"},
      {"service", "service", "logging.stop", "logging"},
  };
  ASSERT_EQ(got, expected);

  EXPECT_EQ(After(trail[2]).value("alarm_high"), "35");
  EXPECT_EQ(After(trail[3]).value("PC/SAVE_INTERVAL"), "40");
  const QJsonObject mqtt = After(trail[4]);
  EXPECT_EQ(mqtt.value("MQTT/P1"), "changed");
  EXPECT_EQ(mqtt.value("MQTT/P2"), "changed");
  EXPECT_FALSE(trail[4].after.contains("pass word"));
  EXPECT_EQ(After(trail[5]).value("devices"), 2);
  // At least the five records logged three days ago were deleted.
  EXPECT_GE(After(trail[7]).value("deleted").toInt(), 5);
  EXPECT_EQ(After(trail[7]).value("before").toString(),
            QDate::currentDate().addDays(-1).toString("yyyy-MM-dd") + " 00:00:00.000");
  EXPECT_EQ(After(trail[8]), QJsonObject({{"DDB/OLDER", "1"}}));
  EXPECT_EQ(After(trail[12]).value("deleted"), 4);
  // Only the changed key appears, before and after the reload.
  EXPECT_EQ(trail[14].before, R"({"PC/PAUSE_INTERVAL":"2"})");
  EXPECT_EQ(trail[14].after, R"({"PC/PAUSE_INTERVAL":"3"})");

  QString out, err;
  QTextStream o(&out), e(&err);
  // Verify runs last on the same folder and must find all 16 rows whole.
  EXPECT_EQ(RunAuditCommand({"verify"}, dir.path(), o, e), 0) << err.toStdString();
  EXPECT_TRUE(out.startsWith("audit trail whole: 16 rows\n")) << out.toStdString();
}

}  // namespace
