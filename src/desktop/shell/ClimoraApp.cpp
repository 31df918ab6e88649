#include "desktop/shell/ClimoraApp.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QLabel>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>

#include "desktop/devices/Sensor.h"
#include "desktop/notify/Ntfmailconfig.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/PeriodReport.h"
#include "desktop/reports/Query.h"
#include "core/LoggerCore.h"
#include "core/WebEvents.h"
#include "notify/Notifier.h"
#include "notify/ReportMail.h"
#include "mqtt/MqttBridge.h"
#include "common/DataFolderLock.h"
#include "desktop/shell/IndexPreparation.h"
#include "common/SignalWatcher.h"
#include "web/WebSettings.h"
#include "web/Webserver.h"
#include "common/SystemSettings.h"
#include "desktop/shell/About.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Deletedbrecord.h"
#include "common/IniFile.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "desktop/shell/SingleInstance.h"

namespace {

void ShowException(const QString& text) {
  QMessageBox box(QMessageBox::Critical, QStringLiteral("Climora"), text, QMessageBox::Ok);
  box.exec();
}

// Shared files (Sensor, Web, Climora.pdf) and data (Climora.INI, Climora.db), both ending in '/'.
// A copy in a folder of its own keeps both beside the program; an installed one (<prefix>/bin,
// files in <prefix>/share/climora) keeps its data per user (~/.local/share/Climora).
struct ProgramFolders {
  QString shared, data;
};
ProgramFolders FindFolders() {
  const QString dir = QCoreApplication::applicationDirPath() + '/';
  const QString installed = QDir::cleanPath(dir + QStringLiteral("../share/climora")) + '/';
  if (QFileInfo(dir + QStringLiteral("Sensor")).isDir() ||
      !QFileInfo(installed + QStringLiteral("Sensor")).isDir())
    return {dir, dir};
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + '/';
  QDir().mkpath(data);
  return {installed, data};
}

const QString kSendingError = QStringLiteral(
    "Error: e-mail sending. Check e-mail settings in the Notification e-mail configuration.");

// The windows after the main one; destroyed in reverse order of creation, before the main window.
// The core outlives them all; its threads end before any window goes.
struct Windows {
  std::unique_ptr<LoggerCore> core;
  std::unique_ptr<WebEvents> webEvents;
  std::unique_ptr<mqtt::MqttBridge> mqtt;
  std::unique_ptr<TClimoraForm> main;
  std::unique_ptr<TSettingsForm> settings;
  std::unique_ptr<TSensorForm> sensor;
  std::unique_ptr<Tabb> about;
  std::unique_ptr<TFormQuery> query;
  std::unique_ptr<TChartForm> chart;
  std::unique_ptr<TDelDBRecForm> delDb;
  std::unique_ptr<TFormWebServer> web;
  std::unique_ptr<TFormNtfMailConfig> ntf;
  std::unique_ptr<ReportScheduler> reportMail;

  ~Windows() {
    reportMail.reset();  // a mail in progress is abandoned; the report stays due
    if (main) main->Shutdown();  // no thread may reach a window that is going away
    if (core) core->Shutdown();
    if (core && webEvents) core->RemoveObserver(webEvents.get());
    ntf.reset();
    web.reset();
    delDb.reset();
    chart.reset();
    query.reset();
    about.reset();
    sensor.reset();
    settings.reset();
    main.reset();
    mqtt.reset();
    webEvents.reset();
    core.reset();
  }
};

// MQTT publishing as the INI sets it; its notices go to the status bar.
void StartMqtt(Windows& w, AppContext& ctx) {
  TClimoraForm* m = w.main.get();
  w.mqtt = std::make_unique<mqtt::MqttBridge>(*w.core, ctx.dbPath, [m](const QString& text) {
    QMetaObject::invokeMethod(m, [m, text] { m->ShowNotice(QStringLiteral("MQTT: ") + text, false); },
                              Qt::QueuedConnection);
  });
  ctx.mqtt = w.mqtt.get();
  w.mqtt->Apply(ReadMqttSettings(IniFile(ctx.iniPath)));
}

// The web server as the INI sets it (HTTPS and the address only there, the port also in the
// settings dialog); what it tells about its certificate goes to the status bar and stderr.
void StartWeb(Windows& w, AppContext& ctx) {
  const web::WebSettings web =
      web::WebSettings::Read(IniFile(ctx.iniPath), QFileInfo(ctx.dbPath).absolutePath());
  WebServerSetup setup{ctx.applicationFolder, ctx.dbPath, w.core.get(),
                       ctx.settings ? ctx.settings->webPort : web.port};
  setup.listen = web.listen;
  w.web = std::make_unique<TFormWebServer>(setup);
  w.webEvents = std::make_unique<WebEvents>(*w.web);
  w.core->AddObserver(w.webEvents.get());
  ctx.web = w.web.get();
  QObject::connect(w.web.get(), &TFormWebServer::ListenFailed, w.main.get(),
                   [m = w.main.get()](const QString& text) { m->ShowNotice(text); });
  for (const QString& note : w.web->ListenNotes()) {
    std::fprintf(stderr, "Climora: %s\n", note.toUtf8().constData());
    w.main->ShowNotice(note, false);
  }
  std::fflush(stderr);
}

void CreateWindows(Windows& w, AppContext& ctx, Prompter& prompter) {
  w.core = std::make_unique<LoggerCore>(ctx.dbPath);
  ctx.core = w.core.get();
  w.main = std::make_unique<TClimoraForm>(ctx, prompter);
  w.settings = std::make_unique<TSettingsForm>(w.main.get(), ctx.iniPath, prompter);
  ctx.settingsForm = w.settings.get();
  ctx.settings = &w.settings->Held();
  w.sensor =
      std::make_unique<TSensorForm>(w.main.get(), ctx.applicationFolder + "Sensor", prompter);
  ctx.sensorForm = w.sensor.get();
  w.about = std::make_unique<Tabb>(w.main.get(), prompter);
  ctx.about = w.about.get();
  w.query = std::make_unique<TFormQuery>(ctx);
  ctx.query = w.query.get();
  w.chart = std::make_unique<TChartForm>(ctx);
  ctx.chart = w.chart.get();
  w.delDb = std::make_unique<TDelDBRecForm>(ctx);
  ctx.delDb = w.delDb.get();
  StartWeb(w, ctx);
  w.ntf = std::make_unique<TFormNtfMailConfig>(ctx);
  ctx.ntf = w.ntf.get();
  // Mail failures: the detail in the status bar, the usual message once per run of failures.
  QObject::connect(&w.core->Notifier(), &TNotifier::MailSendingFailed, w.main.get(),
                   [m = w.main.get(), &prompter](const QString& detail, bool first) {
                     m->ShowNotice(detail, false);
                     if (first)
                       prompter.Notify(nullptr, QCoreApplication::applicationName(),
                                       kSendingError, QMessageBox::Warning);
                   });
  StartMqtt(w, ctx);
  w.reportMail = StartReportMail(
      ctx, [m = w.main.get()](const QString& text) { m->ShowNotice(text, false); });
  // Settings that read as their defaults say so in the status bar.
  if (!w.settings->ReadNotices().isEmpty())
    w.main->ShowNotice(w.settings->ReadNotices().join(QLatin1Char(' ')), false);
}

int Run(QApplication& app) {
  SingleInstance instance;
  if (!instance.Acquire()) {
    QMessageBox box(QMessageBox::NoIcon, QString(),
                    QStringLiteral("An instance of this application is already running."),
                    QMessageBox::Ok);
    box.exec();
    instance.RequestRestore();
    return 0;
  }
  const ProgramFolders folders = FindFolders();
  // One logging program per data folder: the service may hold it.
  DataFolderLock folder(folders.data, QStringLiteral("Climora"));
  if (!folder.Acquire()) {
    const QString text = folder.HolderText();
    std::fprintf(stderr, "Climora: %s\n", text.toUtf8().constData());
    std::fflush(stderr);
    SignalWatcher whileAsking(false);
    QObject::connect(&whileAsking, &SignalWatcher::Terminate, &app, [] { QApplication::exit(1); });
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Climora"), text, QMessageBox::Ok);
    box.exec();
    return 1;
  }

  AppContext ctx;
  ctx.applicationFolder = folders.shared;
  ctx.iniPath = folders.data == folders.shared
                    ? IniFile::PathForProgram(QCoreApplication::applicationFilePath())
                    : folders.data + QStringLiteral("Climora.INI");
  ctx.dbPath = folders.data + QStringLiteral("Climora.db");
  Prompter prompter;
  PrepareTimeIndex(ctx.dbPath);
  Windows w;
  CreateWindows(w, ctx, prompter);
  QObject::connect(&instance, &SingleInstance::RestoreRequested, w.main.get(),
                   &TClimoraForm::HandleRestoreMessage);
  // SIGTERM and SIGINT end the program as closing the window does, without the question.
  SignalWatcher signalWatcher(false);
  QObject::connect(&signalWatcher, &SignalWatcher::Terminate, w.main.get(), [&w] {
    w.main->Shutdown();
    QApplication::quit();
  });

  const bool inTray = w.settings->StartInTray();
  if (inTray && w.main->TrayAvailable()) w.main->ShowTrayIcon();
  // A refused automatic start shows its warning before any window is on screen.
  if (w.settings->AutostartLog()) w.main->ActStartExecute();
  if (!inTray)
    w.main->show();
  else if (!w.main->TrayAvailable())
    w.main->showMinimized();  // no tray on this desktop: never unreachable
  app.exec();
  return 0;
}

}  // namespace

int RunClimora(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Climora"));
  QApplication::setQuitOnLastWindowClosed(false);
  try {
    return Run(app);
  } catch (const std::exception& e) {
    ShowException(QString::fromUtf8(e.what()));
  } catch (...) {
    ShowException(QString());
  }
  return 0;
}
