/*
 * Builds the main window's commands, menus, toolbar, grid, status bar and tray. It then registers
 * itself, the core's device-list lock, its device table, the prompter, the opened database and an
 * audit writer in the shared AppContext that the other dialogs read. Once the device list is
 * loaded, the window observes the core, and an hourly timer hands automatic deletion to ctx.delDb.
 * Commands open dialogs reached through the context and skip those that are null. Closing asks
 * once, then Shutdown stops communication and the core; the destructor calls Shutdown again
 * without effect.
 */
#include "desktop/shell/Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QToolBar>
#include <QUrl>

#include "accounts/AuditWriter.h"
#include "core/LoggerCore.h"
#include "mqtt/MqttBridge.h"
#include "desktop/mqtt/MqttSettingsForm.h"
#include "common/IniFile.h"
#include "devices/DeviceList.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/PeriodReport.h"
#include "desktop/reports/Query.h"
#include "web/Webserver.h"
#include "desktop/shell/About.h"
#include "desktop/shell/Deletedbrecord.h"
#include "desktop/shell/HostAddress.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "desktop/notify/Ntfmailconfig.h"
#include "storage/Database.h"
#include "storage/Schema.h"

TClimoraForm::TClimoraForm(AppContext& ctx, Prompter& prompter)
    : QMainWindow(nullptr), ctx_(ctx), prompter_(prompter), core_(*ctx.core) {
  Q_INIT_RESOURCE(icons);  // the icons live in a static library
  setObjectName(QStringLiteral("TClimoraForm"));
  setWindowTitle(QStringLiteral("Climora"));
  setWindowIcon(QIcon(QStringLiteral(":/icons/climora.svg")));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  QFont f(QStringLiteral("Arial"));
  f.setPointSize(8);
  setFont(f);

  CreateActions();
  CreateMenus();
  CreateToolBar();
  CreateGrid();
  CreateStatusBar();
  CreateTray();
  // The window has a fixed size, and the menu bar's height is added to 598 so the area below it
  // keeps its height.
  setFixedSize(963, 598 + menuBar()->sizeHint().height());

  ctx_.main = this;
  ctx_.deviceListLock = &core_.DeviceListLock();
  ctx_.devices = &devices_;
  ctx_.prompter = &prompter_;

  // SetUpSchema runs before the audit trail is set up, and ctx_.db is published only after both. A
  // storage::DbError from opening leaves the constructor.
  db_ = std::make_unique<storage::Connection>(QStringLiteral("DBConnection"), ctx_.dbPath);
  storage::SetUpSchema(*db_);
  accounts::SetUpAuditTrail(*db_);
  ctx_.db = db_.get();
  // Audit problems reach panel 0 through ShowNotice without a message box.
  audit_ = std::make_unique<accounts::AuditWriter>(
      *db_, accounts::DesktopActor(), accounts::kFaceDesktop, ctx_.iniPath,
      [this](const QString& text) { ShowNotice(text, false); });
  ctx_.audit = audit_.get();

  // The device list is loaded before the window registers as the core's observer.
  LoadDeviceList();
  core_.AddObserver(this);

  const QString ip = HostAddress();
  // Without an address, panel 3 keeps its placeholder text.
  if (!ip.isEmpty()) SetStatus(3, QStringLiteral("IP: ") + ip);

  TimerDBDelete = new QTimer(this);
  // 3600000 ms is one hour. Each timeout asks the delete dialog, if it exists, to run its
  // automatic deletion, which does nothing unless Automatic is chosen there.
  TimerDBDelete->setInterval(3600000);
  connect(TimerDBDelete, &QTimer::timeout, this, [this] {
    if (ctx_.delDb) ctx_.delDb->ExecuteTimer();
  });
  TimerDBDelete->start();
}

TClimoraForm::~TClimoraForm() { Shutdown(); }

void TClimoraForm::CreateActions() {
  // make splits the hint at the first '|'. For example, "Add|Add device to list" gives the tool
  // tip "Add" and the status tip "Add device to list". A hint without '|' is used for both, and an
  // empty hint leaves both empty.
  auto make = [this](const char* caption, const char* hint, const char* icon) {
    auto* a = new QAction(QIcon(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(icon))),
                          QString::fromUtf8(caption), this);
    const QString h = QString::fromUtf8(hint);
    const int bar = h.indexOf('|');
    a->setToolTip(bar < 0 ? h : h.left(bar));
    a->setStatusTip(bar < 0 ? h : h.mid(bar + 1));
    return a;
  };
  ActConfig = make("&System Configuration", "System configuration|System configuration setup",
                   "config");
  ActNtfMailConfig = make("Notification e-mail configuration", "Notification e-mail configuration",
                          "mail");
  ActDeleteDBRecords = make("Delete old records ...", "", "purge");
  ActCompactDB = make("Compact database", "", "compact");
  ActClose = make("&Exit", "Application exit", "exit");
  ActAdd = make("&Add Device...", "Add|Add device to list", "add");
  ActDelete = make("&Delete Device...", "Delete|Delete device from list", "delete");
  ActEdit = make("Ed&it Device Parameters...", "Edit|Edit parameters of existing device",
                 "edit");
  ActStart = make("Sta&rt Communication",
                  "Start|Start communication with devices and log data to file",
                  "start");
  ActStop = make("Sto&p Communication", "Stop|Stop communication with devices",
                 "stop");
  ActQuery = make("&Query on History Records", "Query|Query on temperature and humidity records",
                  "query");
  ActChart = make("Chart", "Chart", "chart");
  ActWebClient = make("WebClient", "Web client", "web");
  ActContens = make("&Help", "Help|Program guide", "help");
  ActAbout = make("&About", "About|Software licence and version", "about");
  ActMqttConfig = make("MQTT publishing ...", "MQTT publishing|Publish to an MQTT broker", "web");
  ActAcknowledge = new QAction(QStringLiteral("Ac&knowledge Alarm..."), this);
  ActAcknowledge->setStatusTip(QStringLiteral("Acknowledge the device's alarm with a comment"));
  connect(ActAcknowledge, &QAction::triggered, this, &TClimoraForm::ActAcknowledgeExecute);
  // Stop starts disabled, and Shutdown treats its enabled state as meaning that communication is
  // running.
  ActStop->setEnabled(false);
  connect(ActMqttConfig, &QAction::triggered, this, &TClimoraForm::ActMqttConfigExecute);

  connect(ActConfig, &QAction::triggered, this, &TClimoraForm::ActConfigExecute);
  connect(ActNtfMailConfig, &QAction::triggered, this, [this] {
    accounts::AuditScope audit(ctx_.audit);
    if (ctx_.ntf) ctx_.ntf->exec();
  });
  connect(ActDeleteDBRecords, &QAction::triggered, this, [this] {
    accounts::AuditScope audit(ctx_.audit);  // the automatic deletion's choice
    if (ctx_.delDb) ctx_.delDb->ExecuteDeleteAction();
  });
  connect(ActCompactDB, &QAction::triggered, this, &TClimoraForm::ActCompactDBExecute);
  connect(ActClose, &QAction::triggered, this, &QWidget::close);
  connect(ActAdd, &QAction::triggered, this, &TClimoraForm::ActAddExecute);
  connect(ActDelete, &QAction::triggered, this, &TClimoraForm::ActDeleteExecute);
  connect(ActEdit, &QAction::triggered, this, &TClimoraForm::ActEditExecute);
  connect(ActStart, &QAction::triggered, this, &TClimoraForm::ActStartExecute);
  connect(ActStop, &QAction::triggered, this, &TClimoraForm::ActStopExecute);
  connect(ActQuery, &QAction::triggered, this, [this] {
    // The comma operator shows the window and then raises it above the others.
    if (ctx_.query) ctx_.query->show(), ctx_.query->raise();
  });
  connect(ActChart, &QAction::triggered, this, [this] {
    if (ctx_.chart) ctx_.chart->show(), ctx_.chart->raise();
  });
  connect(ActWebClient, &QAction::triggered, this, &TClimoraForm::ActWebClientExecute);
  connect(ActContens, &QAction::triggered, this, &TClimoraForm::ActContensExecute);
  connect(ActAbout, &QAction::triggered, this, [this] {
    if (ctx_.about) ctx_.about->exec();
  });
}

void TClimoraForm::CreateMenus() {
  QMenu* system = menuBar()->addMenu(QStringLiteral("System"));
  system->addAction(ActConfig);
  system->addAction(ActMqttConfig);
  QMenu* database = system->addMenu(QStringLiteral("Database"));
  // The menu's own entry forwards to ActDeleteDBRecords and follows its enabled state, so it acts
  // as that action under a different caption.
  QAction* del = database->addAction(QStringLiteral("Delete records ..."));
  connect(del, &QAction::triggered, ActDeleteDBRecords, &QAction::trigger);
  connect(ActDeleteDBRecords, &QAction::enabledChanged, del, &QAction::setEnabled);
  database->addAction(ActCompactDB);
  system->addSeparator();
  system->addAction(ActClose);

  QMenu* device = menuBar()->addMenu(QStringLiteral("Device"));
  device->addActions({ActAdd, ActDelete, ActEdit});
  device->addSeparator();
  device->addActions({ActStart, ActStop});

  QMenu* report = menuBar()->addMenu(QStringLiteral("Report"));
  report->addActions({ActQuery, ActChart, ActWebClient, ActNtfMailConfig});
  QAction* period = report->addAction(QStringLiteral("Period report ..."));
  period->setObjectName(QStringLiteral("ActPeriodReport"));
  period->setStatusTip(
      QStringLiteral("Figures, chart, excursions and MKT of a period as PDF or CSV"));
  // A new period report dialog is made on the stack for each use and destroyed when it closes.
  connect(period, &QAction::triggered, this, [this] { TFormPeriodReport(ctx_, this).exec(); });
  report->setToolTipsVisible(true);

  QMenu* help = menuBar()->addMenu(QStringLiteral("Help"));
  help->addAction(ActContens);
  help->addSeparator();
  help->addAction(ActAbout);
}

void TClimoraForm::CreateToolBar() {
  QToolBar* bar = addToolBar(QStringLiteral("ToolBar"));
  bar->setObjectName(QStringLiteral("ToolBar"));
  bar->setMovable(false);
  bar->setIconSize(QSize(32, 32));
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);  // the short hint is the tool tip
  bar->addAction(ActConfig);
  bar->addSeparator();
  bar->addActions({ActAdd, ActDelete, ActEdit});
  bar->addSeparator();
  bar->addActions({ActStart, ActStop});
  bar->addSeparator();
  bar->addActions({ActQuery, ActChart, ActWebClient, ActNtfMailConfig});
  bar->addSeparator();
  bar->addActions({ActContens, ActAbout});
  bar->addSeparator();
  bar->addAction(ActClose);
  bar->addSeparator();
}

void TClimoraForm::CreateStatusBar() {
  // Panels 0 to 3 hold the notice, the version, the log state and the IP address. These texts are
  // placeholders until SetStatus replaces them.
  const int widths[4] = {400, 280, 100, 150};
  const char* texts[4] = {"", "Climora", "Stop LOG", "IP: 000.000.000.000"};
  for (int i = 0; i < 4; ++i) {
    StatusPanels[size_t(i)] = new QLabel(QString::fromLatin1(texts[i]));
    StatusPanels[size_t(i)]->setFixedWidth(widths[i]);
    statusBar()->addWidget(StatusPanels[size_t(i)]);
  }
  statusBar()->setSizeGripEnabled(false);
}

// The long hint of what is under the mouse shows in panel 0 instead of covering the panels;
// once the mouse leaves, the last notice placed there comes back.
bool TClimoraForm::event(QEvent* e) {
  if (e->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(e)->tip();
    // An empty tip, sent when the mouse leaves, restores the last notice. Returning true keeps the
    // default status-bar message from covering the panels.
    StatusPanels[0]->setText(tip.isEmpty() ? notice_ : tip);
    return true;
  }
  return QMainWindow::event(e);
}

void TClimoraForm::SetStatus(int panel, const QString& text) {
  // panel must be 0 to 3, because std::array's operator[] does not check the index.
  if (panel == 0) notice_ = text;  // stays until another notice replaces it
  StatusPanels[size_t(panel)]->setText(text);
}

QString TClimoraForm::StatusText(int panel) const { return StatusPanels[size_t(panel)]->text(); }

void TClimoraForm::showEvent(QShowEvent* e) {
  // The version comes from the About dialog when it exists, else from kVersionText.
  SetStatus(1, QStringLiteral("Climora ") +
                   (ctx_.about ? ctx_.about->VersionText() : QString::fromLatin1(kVersionText)));
  QMainWindow::showEvent(e);
}

void TClimoraForm::ShowNotice(const QString& text, bool box) {
  SetStatus(0, text);
  // With box false, as the audit writer's callback uses it, only panel 0 changes.
  if (box) prompter_.Notify(this, QStringLiteral("Error"), text, QMessageBox::Warning);
}

void TClimoraForm::ActConfigExecute() {
  if (!ctx_.settingsForm) return;
  accounts::AuditScope audit(ctx_.audit);
  // The web server restarts only when the dialog changed the port and a server exists.
  const uint16_t before = ctx_.settingsForm->WebPort();
  ctx_.settingsForm->ShowValues();
  ctx_.settingsForm->exec();
  const uint16_t after = ctx_.settingsForm->WebPort();
  if (before != after && ctx_.web) ctx_.web->RestartServer(after);
}

// Publishing can change while logging runs: the publisher is made anew, logging goes on.
void TClimoraForm::ActMqttConfigExecute() {
  accounts::AuditScope audit(ctx_.audit);
  IniFile ini(ctx_.iniPath);
  TFormMqttSettings dlg(this, ReadMqttSettings(ini));
  if (dlg.exec() != QDialog::Accepted) return;
  QString keyError;
  WriteMqttSettings(ini, dlg.Value(), &keyError);
  // A key error is shown, yet the dialog's settings still go to the publisher.
  if (!keyError.isEmpty()) prompter_.Error(this, keyError);
  if (ctx_.mqtt) ctx_.mqtt->Apply(dlg.Value());
}

void TClimoraForm::ActWebClientExecute() {
  const uint16_t port = ctx_.settingsForm ? ctx_.settingsForm->WebPort() : 80;
  QString url = QStringLiteral("http://localhost");
  if (port != 80) url += ':' + QString::number(port);
  prompter_.OpenUrl(QUrl(url));
}

void TClimoraForm::ActContensExecute() {
  // applicationFolder is joined directly to the file name, so it must end with a path separator.
  prompter_.OpenUrl(QUrl::fromLocalFile(ctx_.applicationFolder + QStringLiteral("Climora.pdf")));
}

void TClimoraForm::ActCompactDBExecute() {
  // The device-list lock is held through the vacuum. processEvents paints the status text before
  // the blocking vacuum starts, and the audit writer records the outcome that Guard returns.
  QMutexLocker lock(&core_.DeviceListLock());
  SetStatus(2, QStringLiteral("Database file is compacting"));
  QApplication::processEvents();
  audit_->Compacted(storage::Guard([this] { db_->Exec("vacuum;"); }));
  SetStatus(2, QStringLiteral("Database file compacting is finished"));
}

void TClimoraForm::closeEvent(QCloseEvent* e) {
  // The question is skipped once shutdown has run or a close was confirmed, so a repeated close
  // event does not ask again.
  if (!shutDown_ && !closeConfirmed_ &&
      !prompter_.Question(this, QStringLiteral("Do you really want to end Climora? "))) {
    e->ignore();
    return;
  }
  closeConfirmed_ = true;
  Shutdown();
  // The tray icon is hidden so it does not linger after quit, and QApplication::quit ends the
  // event loop.
  if (TrayIcon) TrayIcon->hide();
  e->accept();
  QApplication::quit();
}

void TClimoraForm::Shutdown() {
  // The flag makes the second call, from closeEvent and then from the destructor, return at once.
  if (shutDown_) return;
  shutDown_ = true;
  // An enabled Stop means communication is running, so it is stopped before the core shuts down.
  if (ActStop->isEnabled()) ActStopExecute();
  core_.Shutdown();  // every thread has ended: no callback can come any more
  core_.RemoveObserver(this);
}
