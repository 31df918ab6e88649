/*
 * Drives the main logger window through a fixture that builds a fresh database and settings file
 * in a temporary folder, then creates the logging core, the main form and the settings form.
 * Devices must be added before Create, because the window shows the devices the database holds
 * when it is built. Tests trigger the window's actions, then check which commands are enabled, the
 * status bar panels, grid cell colours and tooltips, and what the scripted prompter was asked or
 * told to open. TearDown can run in the middle of a test so that a case can rebuild everything
 * from nothing.
 */
#include <gtest/gtest.h>
#include <QAction>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QStatusTipEvent>
#include <QTableWidget>
#include <QTemporaryDir>

#include "accounts/Audit.h"
#include "acquisition/Evaluation.h"
#include "acquisition/FailureReason.h"
#include "acquisition/LinkParams.h"
#include "core/LoggerCore.h"

#include "common/IniFile.h"
#include "desktop/shell/About.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

namespace {

// Only the name and TCP port vary per call: a loopback Modbus TCP temperature device with alarm
// limits 15 and 30 and a hysteresis of 0.5.
DeviceRecord TcpDevice(const QString& name, const QString& port) {
  DeviceRecord r;
  r[kName] = name;
  r[kInterface] = "Ethernet";
  r[kProtocol] = "Modbus TCP";
  r[kMeasurementType] = "Temperature";
  r[kRegister] = "0";
  r[kVariableType] = "I";
  r[kDisplayingFormat] = "0.0";
  r[kUnits] = "°C";
  r[kAlarmHigh] = "30";
  r[kAlarmLow] = "15";
  r[kHysteresis] = "0.5";
  r[kSerialPort] = "No use";
  r[kIpAddress] = "127.0.0.1";
  r[kTcpPort] = port;
  r[kUnitId] = "1";
  return r;
}

// The temporary folder is declared first, so it is destroyed last, after every object that uses
// its files.
struct MainWindow : ::testing::Test {
  QTemporaryDir dir;
  AppContext ctx;
  ScriptedPrompter prompter;
  std::unique_ptr<LoggerCore> core;
  std::unique_ptr<TClimoraForm> main;
  std::unique_ptr<TSettingsForm> settings;

  void SetUp() override {
    // The trailing slash matters because file names are appended directly, as with the help file
    // at applicationFolder + "Climora.pdf".
    ctx.applicationFolder = dir.path() + '/';
    ctx.iniPath = dir.filePath("Climora.INI");
    ctx.dbPath = dir.filePath("Climora.db");
  }
  // n devices, each behind its own port, or all behind port 502 with their own unit ids.
  void AddDevices(int n, bool oneEndpoint = false) {
    // The connection lasts only for this call, so it is closed before Create opens the same file.
    storage::Connection db("setup", ctx.dbPath);
    storage::SetUpSchema(db);
    for (int i = 0; i < n; ++i) {
      DeviceRecord r =
          TcpDevice(QString("T%1").arg(i), oneEndpoint ? QString("502") : QString::number(9 + i));
      if (oneEndpoint) r[kUnitId] = QString::number(i + 1);
      // Insert returns an empty string on success. An ASSERT in a void helper returns only from
      // this helper, so a failed insert stops adding devices but the test goes on.
      ASSERT_TRUE(devicelist::Insert(db, r).isEmpty());
    }
  }
  // An empty ini writes no file, so the settings form falls back to its defaults of a 10 s
  // reading, 30 s saving and port 80.
  void Create(const QByteArray& ini = {}) {
    core = std::make_unique<LoggerCore>(ctx.dbPath);
    ctx.core = core.get();
    if (!ini.isEmpty()) {
      QFile f(ctx.iniPath);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(ini);
    }
    // The settings form takes the main form as its parent, so it is created second.
    // ctx.settingsForm and ctx.settings are filled only after both forms exist.
    main = std::make_unique<TClimoraForm>(ctx, prompter);
    settings = std::make_unique<TSettingsForm>(main.get(), ctx.iniPath, prompter);
    ctx.settingsForm = settings.get();
    ctx.settings = &settings->Held();
  }
  // The null check lets this run twice, once mid-test and again at the end. Shutdown runs while
  // the settings and the core still exist.
  void TearDown() override {
    if (main) main->Shutdown();
    settings.reset();
    main.reset();
    core.reset();
  }
  // Reads the enabled flags in a fixed order, so a whole command state compares as one vector.
  std::vector<bool> States() const {
    std::vector<bool> s;
    for (QAction* a : {main->ActStart, main->ActStop, main->ActAdd, main->ActDelete, main->ActEdit,
                       main->ActConfig, main->ActNtfMailConfig, main->ActCompactDB,
                       main->ActDeleteDBRecords, main->ActQuery, main->ActChart})
      s.push_back(a->isEnabled());
    return s;
  }
};

}  // namespace

// With no devices, Delete and Edit are off; with two devices they come on after Stop.
TEST_F(MainWindow, StartsStoppedWithItsCaptionsAndStatusTexts) {
  Create();
  main->show();
  EXPECT_EQ(main->windowTitle(), "Climora");
  EXPECT_EQ(main->ActStart->text(), "Sta&rt Communication");
  EXPECT_EQ(main->ActStart->toolTip(), "Start");
  EXPECT_EQ(main->ActStart->statusTip(), "Start communication with devices and log data to file");
  EXPECT_EQ(main->StatusText(1), QString("Climora ") + kVersionText);
  EXPECT_EQ(main->StatusText(2), "Stop LOG");
  EXPECT_TRUE(main->StatusText(3).startsWith("IP: "));
  EXPECT_NE(main->StatusText(3), "IP: 127.0.1.1");
  EXPECT_EQ(main->DGrid->columnCount(), 8);
  EXPECT_EQ(main->DGrid->rowCount(), 1);  // one empty row under the header
  // start stop add del edit config ntf compact delrec query chart
  EXPECT_EQ(States(), (std::vector<bool>{1, 0, 1, 0, 0, 1, 1, 1, 1, 1, 1}));
}

TEST_F(MainWindow, StartChecksRefuseAndLeaveCommunicationStopped) {
  struct Case {
    int devices;
    QByteArray ini;
    const char* message;
  } cases[] = {
      {0, {}, "Please create list of devices!!!"},
      {21, "[PC]\nPAUSE_INTERVAL=1\nSAVE_INTERVAL=30\n",
       "Sensor reading interval is too short for this number of sensors: 21 devices on one link "
       "(127.0.0.1:502) need at least 2 s."},
      {1, "[PC]\nPAUSE_INTERVAL=30\nSAVE_INTERVAL=30\n",
       "File save interval must be greater than sensor reading interval."},
  };
  // Each case tears down the previous window and deletes both files, so no device or setting
  // carries over.
  for (const Case& c : cases) {
    TearDown();
    QFile::remove(ctx.dbPath);
    QFile::remove(ctx.iniPath);
    AddDevices(c.devices, true);
    Create(c.ini);
    // Drops anything asked while the window was built, so only the box raised by Start is counted.
    prompter.asked.clear();
    main->ActStart->trigger();
    ASSERT_EQ(prompter.asked.size(), 1u) << c.message;
    EXPECT_EQ(prompter.asked[0].caption, "Error");
    EXPECT_EQ(prompter.asked[0].text, c.message);
    EXPECT_EQ(prompter.asked[0].icon, QMessageBox::Warning);
    EXPECT_EQ(main->StatusText(2), "Stop LOG");
    EXPECT_FALSE(main->ActStop->isEnabled());
    // The status bar keeps the reason after the box is gone.
    QCoreApplication::processEvents();
    EXPECT_EQ(main->StatusText(0), QString("not logging: ") + c.message);
  }
}

// While running, Start, Add, Delete, Edit, Config, notification config and Compact go off and Stop
// comes on. Deleting records, Query and Chart stay available the whole time.
TEST_F(MainWindow, StartAndStopSwitchTheCommandsAndTheStatusPanel) {
  AddDevices(2);
  Create();
  EXPECT_EQ(main->DGrid->rowCount(), 2);
  main->ActStart->trigger();
  EXPECT_EQ(main->StatusText(2), "Start LOG");
  EXPECT_EQ(States(), (std::vector<bool>{0, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
  main->DGrid->setCurrentCell(0, 5);  // the painted value cell is never selected while running
  EXPECT_EQ(main->DGrid->currentColumn(), 4);
  main->ActStop->trigger();
  EXPECT_EQ(main->StatusText(2), "Stop LOG");
  EXPECT_EQ(States(), (std::vector<bool>{1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
}

TEST_F(MainWindow, ValueCellIsPaintedInTheColoursOfItsState) {
  AddDevices(1);
  Create();
  // error defaults to 0, so only the three fault cases carry an error code.
  struct Case {
    int state;
    double value;
    QColor bg, fg;
    const char* text;
    int error = 0;
  } cases[] = {
      {0, 21.04, QColor(0, 255, 0), Qt::black, "21.0"},
      {1, 12.0, Qt::yellow, Qt::black, "12.0"},
      {2, 31.4, Qt::red, Qt::white, "31.4"},
      {3, -100.0, Qt::black, Qt::yellow, "---", -100},
      {4, -101.0, Qt::black, Qt::yellow, "---", -101},
      {5, -104.0, Qt::black, Qt::yellow, "---", -104},
      {1, -150.0, Qt::yellow, Qt::black, "-150.0"},         // a cold reading is a value
      {0, -100.0, QColor(0, 255, 0), Qt::black, "-100.0"},  // so is a real -100
      {9, 1.0, Qt::white, Qt::black, "1.0"},
  };
  // Fixes the decimal point, so 21.04 formatted with "0.0" compares as "21.0" under any locale.
  QLocale::setDefault(QLocale::c());
  for (const Case& c : cases) {
    // Device rows count from 1 and grid rows from 0, so device row 1's value column is grid item
    // (0, 5). The last cases show that the dashes come from a nonzero error code, not from a
    // negative value. An unlisted state such as 9 gets a white background.
    main->PaintValueCell(5, 1, "0.0", c.value, c.state, c.error);
    QTableWidgetItem* it = main->DGrid->item(0, 5);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->background().color(), c.bg) << c.state;
    EXPECT_EQ(it->foreground().color(), c.fg) << c.state;
    EXPECT_EQ(it->text(), c.text);
    EXPECT_TRUE(it->font().bold());
    EXPECT_EQ(it->font().pointSize(), 12);
  }
}

// Addresses, names, reading times, values and units show whole in the fixed-size window, and
// every column stays in sight.
TEST_F(MainWindow, GridTextsFitAtTheWindowsSize) {
  {
    storage::Connection db("setup", ctx.dbPath);
    storage::SetUpSchema(db);
    // The longest name and address, and a unit with a superscript, are the texts the columns must
    // fit.
    DeviceRecord r = TcpDevice("Room temperature (float)", "1502");
    r[kIpAddress] = "192.168.100.200";
    ASSERT_TRUE(devicelist::Insert(db, r).isEmpty());
    r = TcpDevice("Absolute humidity", "1503");
    r[kUnits] = "g/m³";
    ASSERT_TRUE(devicelist::Insert(db, r).isEmpty());
  }
  Create();
  main->show();
  // Each device row gets a full reading, so the time, status and value columns hold their widest
  // texts.
  for (int row = 1; row <= 2; ++row) {
    DeviceView v;
    v.sensorId = ctx.devices->Row(row)[kSensorId].toInt();
    v.read = true;
    v.statusText = "OK";
    v.time = QDateTime(QDate(2026, 12, 28), QTime(22, 58, 58));
    v.timeText = DateTimeText(v.time);
    v.displayingFormat = "0.0";
    v.value = 21.5;
    main->ShowReadingOnUi(v);
  }
  QTableWidget* g = main->DGrid;
  for (int c = 0; c < g->columnCount(); ++c) {
    // Each column must be at least as wide as both its header text and its widest cell.
    EXPECT_GE(g->columnWidth(c), g->horizontalHeader()->sectionSizeHint(c)) << c;
    EXPECT_GE(g->columnWidth(c), static_cast<QAbstractItemView*>(g)->sizeHintForColumn(c)) << c;
  }
  // A header no longer than the viewport means no column is scrolled out of sight.
  EXPECT_LE(g->horizontalHeader()->length(), g->viewport()->width());
}

// A configured web port is carried in the client address. Without a settings file, the address has
// no port at all.
TEST_F(MainWindow, WebClientAndHelpOpenTheirAddresses) {
  Create("[WS]\nPORT=8080\n");
  main->ActWebClient->trigger();
  main->ActContens->trigger();
  ASSERT_EQ(prompter.opened.size(), 2u);
  EXPECT_EQ(prompter.opened[0].toString(), "http://localhost:8080");
  EXPECT_EQ(prompter.opened[1].toLocalFile(), ctx.applicationFolder + "Climora.pdf");
  TearDown();
  prompter.opened.clear();
  QFile::remove(ctx.iniPath);
  Create();
  main->ActWebClient->trigger();
  EXPECT_EQ(prompter.opened.at(0).toString(), "http://localhost");
}

// Answering No keeps the window open and communication running. Answering Yes must close within
// 1.5 s even though communication was running, and must leave logging stopped.
TEST_F(MainWindow, CloseAsksFirstAndEndsRunningCommunicationPromptly) {
  AddDevices(2);
  Create();
  main->show();
  main->ActStart->trigger();
  prompter.answers = {QMessageBox::No};
  EXPECT_FALSE(main->close());
  EXPECT_EQ(prompter.asked.back().text, "Do you really want to end Climora? ");
  EXPECT_TRUE(main->ActStop->isEnabled());  // communication unchanged
  prompter.answers = {QMessageBox::Yes};
  QElapsedTimer t;
  t.start();
  EXPECT_TRUE(main->close());
  EXPECT_LT(t.elapsed(), 1500);
  EXPECT_EQ(main->StatusText(2), "Stop LOG");
}

TEST_F(MainWindow, MinimisingWithoutATrayLeavesAReachableWindow) {
  Create();
  main->show();
  ASSERT_FALSE(main->TrayAvailable());  // the offscreen platform has no tray
  main->showMinimized();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(main->isVisible());
  // Restoring must lift the minimised state of the still visible window.
  main->HandleRestoreMessage();
  EXPECT_FALSE(main->isMinimized());
}

namespace {

// Panel 0 shows the long hint under the mouse and, once it leaves, the last notice again.
TEST_F(MainWindow, HintsShowInPanelZeroAndNoticesStay) {
  AddDevices(1);
  Create();
  // The notice is stored so it can come back to panel 0 once a hint is gone.
  main->ShowNotice("Web port 80 is in use", false);
  QStatusTipEvent hint(main->ActStart->statusTip());
  QCoreApplication::sendEvent(main.get(), &hint);
  EXPECT_EQ(main->StatusText(0), main->ActStart->statusTip());
  EXPECT_FALSE(main->StatusText(0).isEmpty());
  // Qt sends an empty status tip when the mouse leaves an action; the window must then put the
  // last notice back instead of clearing the panel.
  QStatusTipEvent leave{QString()};
  QCoreApplication::sendEvent(main.get(), &leave);
  EXPECT_EQ(main->StatusText(0), "Web port 80 is in use");
  EXPECT_EQ(main->StatusText(2), "Stop LOG") << "the other panels stay in place";
}

// An alarm acknowledged from the grid: the name cell stands out until then, the comment box
// can be cancelled, and the acknowledgement is stored under the desktop's actor and audited.
TEST_F(MainWindow, AnAlarmIsAcknowledgedFromTheGridWithAComment) {
  AddDevices(1);
  Create();
  const DeviceRecord rec = core->Devices().at(0);
  const int id = rec[kSensorId].toInt();
  const QDateTime t(QDate(2026, 3, 1), QTime(8, 0));
  TransitionRecord tr;
  ASSERT_TRUE(core->ApplyReading(rec, Reading::Measured(35.0), t, tr));  // high limit 30
  ASSERT_EQ(tr.code, 4);
  {
    storage::Connection db("t", ctx.dbPath);
    storage::Statement s(db,
                         "insert into measured_data ( sensor_id, dt, measured_value, status, "
                         "alarm ) values ( :Ps, '2026-03-01 08:00:00.000', 35, 4, 1 );");
    s.BindInt("Ps", id).Execute();
  }
  main->RefreshAckMarks();
  QTableWidgetItem* name = main->DGrid->item(0, 3);
  ASSERT_TRUE(name);
  EXPECT_TRUE(name->data(TClimoraForm::kUnacknowledgedRole).toBool());
  EXPECT_TRUE(name->font().bold());

  main->DGrid->setCurrentCell(0, 0);
  main->ActAcknowledgeExecute();  // the comment box is cancelled: nothing is stored
  EXPECT_TRUE(name->data(TClimoraForm::kUnacknowledgedRole).toBool());
  // The comment is padded with spaces, and it is expected back trimmed in the database.
  prompter.texts.push_back(QStringLiteral("  door closed  "));
  main->ActAcknowledgeExecute();
  EXPECT_FALSE(name->data(TClimoraForm::kUnacknowledgedRole).toBool());
  EXPECT_TRUE(name->toolTip().contains("door closed"));

  storage::Connection db("check", ctx.dbPath);
  storage::Statement ack(db, "select actor, comment from alarm_ack;");
  ASSERT_TRUE(ack.Next());
  // The stored actor is whatever accounts::DesktopActor returns, while the audit entry's face is
  // the literal "desktop".
  EXPECT_EQ(ack.Text(0), accounts::DesktopActor());
  EXPECT_EQ(ack.Text(1).toStdString(), "door closed");
  storage::Statement trail(db, "select face from audit_trail where action = 'alarm.acknowledge';");
  ASSERT_TRUE(trail.Next());
  EXPECT_EQ(trail.Text(0).toStdString(), "desktop");

  const size_t asked = prompter.asked.size();
  main->ActAcknowledgeExecute();  // a second time only tells who took it
  ASSERT_EQ(prompter.asked.size(), asked + 1);
  EXPECT_TRUE(prompter.asked.back().text.startsWith("Acknowledged by "));
}

// Why a device's last reading failed: a tooltip on its status and value cells, and in the
// status bar while its row is selected; its first good reading takes both away.
TEST_F(MainWindow, ReasonOfAFailedReadingShowsOnTheRowAndInTheStatusBar) {
  AddDevices(2);
  Create();
  main->show();
  const auto view = [&](int row, const QString& status, const QString& reason) {
    DeviceView v;
    v.sensorId = ctx.devices->Row(row)[kSensorId].toInt();
    v.name = ctx.devices->Row(row)[kName];
    v.read = true;
    v.statusText = status;
    v.displayingFormat = "0.0";
    // A reason turns the view into a failed reading with error -100 and state 3, which the colour
    // test shows as "---" on black.
    v.error = reason.isEmpty() ? 0 : -100;
    v.state = reason.isEmpty() ? 0 : 3;
    v.reason = reason;
    return v;
  };
  const QString reason = LinkFailureReason(kLinkTimeout);
  QTableWidget* g = main->DGrid;
  // Grid row 1 is device row 2. Selecting it first shows that panel 0 stays empty while a row
  // other than the failed one is current.
  g->setCurrentCell(1, 0);
  main->ShowReadingOnUi(view(1, "Error", reason));
  main->ShowReadingOnUi(view(2, "OK", ""));
  const QString name = ctx.devices->Row(1)[kName];
  EXPECT_EQ(g->item(0, 0)->toolTip(), reason);
  EXPECT_EQ(g->item(0, 5)->toolTip(), reason);
  EXPECT_EQ(g->item(1, 0)->toolTip(), "");
  EXPECT_EQ(main->StatusText(0), "") << "another row is selected";
  g->setCurrentCell(0, 0);
  EXPECT_EQ(main->StatusText(0), name + ": " + reason);
  // Any other row empties panel 0, whatever column is selected.
  g->setCurrentCell(1, 3);
  EXPECT_EQ(main->StatusText(0), "");
  // With the failed row selected, its first good reading clears both tooltips and the status text
  // together.
  g->setCurrentCell(0, 3);
  main->ShowReadingOnUi(view(1, "OK", ""));
  EXPECT_EQ(g->item(0, 0)->toolTip(), "");
  EXPECT_EQ(g->item(0, 5)->toolTip(), "");
  EXPECT_EQ(main->StatusText(0), "");
}

}  // namespace
