#include "service/Climorad.h"

#include <QCoreApplication>
#include <QDir>

#include "accounts/Audit.h"
#include "common/DataFolderLock.h"
#include "common/IniFile.h"
#include "common/SignalWatcher.h"
#include "core/LoggerCore.h"
#include "core/WebEvents.h"
#include "devices/DeviceList.h"
#include "mqtt/MqttBridge.h"
#include "notify/Notifier.h"
#include "notify/ReportMail.h"
#include "reports/RecordCleanup.h"
#include "service/AutoDeletion.h"
#include "service/DefaultIni.h"
#include "service/OwnerThreadCall.h"
#include "service/ReportPdfRunner.h"
#include "service/ServiceApi.h"
#include "service/ServiceHealth.h"
#include "service/ServiceLog.h"
#include "service/ServiceResources.h"
#include "service/ServiceSource.h"
#include "service/SettingsReason.h"
#include "service/SystemdNotifier.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/ApiService.h"
#include "web/WebSettings.h"
#include "web/Webserver.h"

Climorad::Climorad(ServiceOptions options) : options_(std::move(options)) {
  const QString dir = QDir(options_.dataDir).absolutePath();
  dbPath_ = dir + QStringLiteral("/Climora.db");
  ini_ = std::make_unique<IniFile>(dir + QStringLiteral("/Climora.INI"));
  folderLock_ = std::make_unique<DataFolderLock>(dir, QStringLiteral("climorad"));
  notifier_ = std::make_unique<SystemdNotifier>();
  deleteTimer_.setInterval(3600000);
  connect(&deleteTimer_, &QTimer::timeout, this, &Climorad::AutoDelete);
}

Climorad::~Climorad() {
  Shutdown();
}

bool Climorad::Start() {
  exitCode_ = 1;
  if (!QDir(options_.dataDir).exists()) {
    ServiceLog::Line(QStringLiteral("the data folder %1 does not exist").arg(options_.dataDir));
    return false;
  }
  if (!folderLock_->Acquire()) {
    ServiceLog::Line(folderLock_->HolderText());
    return false;
  }
  if (WriteDefaultIni(ini_->path())) {
    ServiceLog::Line(QStringLiteral("made %1 with the default settings").arg(ini_->path()));
    ini_ = std::make_unique<IniFile>(ini_->path());
  }
  if (!OpenDatabase()) return false;
  audit_ = std::make_unique<accounts::AuditWriter>(
      *db_, accounts::kActorService, accounts::kFaceService, ini_->path(), &ServiceLog::Line);
  log_ = std::make_unique<ServiceLog>();
  core_ = std::make_unique<LoggerCore>(dbPath_);
  core_->AddObserver(log_.get());
  connect(&core_->Notifier(), &TNotifier::MailSendingFailed, this, [](const QString& detail, bool) {
    ServiceLog::Line(QStringLiteral("e-mail sending failed: ") + detail);
  });
  mqtt_ = std::make_unique<mqtt::MqttBridge>(*core_, dbPath_, [](const QString& text) {
    ServiceLog::Line(QStringLiteral("MQTT: ") + text);
  });
  LoadSettings();
  core_->SetDevices(devicelist::Load(*db_));
  config_ = audit_->Mark();
  StartWeb();
  reports_ = std::make_unique<ReportScheduler>(
      dbPath_, ini_->path(),
      reportpdf::HelperPdfMaker(
          QCoreApplication::applicationDirPath(), ini_->path(),
          [](const QString& l) { ServiceLog::Line("reports: " + l); }, &closing_),
      &ServiceLog::Line);
  signals_ = std::make_unique<SignalWatcher>(true);
  connect(signals_.get(), &SignalWatcher::Terminate, this, [this](int sig) {
    ServiceLog::Line(QStringLiteral("signal %1: ending").arg(sig));
    Shutdown();
    emit Finished(0);
  });
  connect(signals_.get(), &SignalWatcher::Reload, this, &Climorad::Reload);
  deletion_ = std::make_unique<AutoDeletion>(dbPath_, core_->DeviceListLock(),
                                             [](const QString& line) { ServiceLog::Line(line); });
  deleteTimer_.start();
  QTimer::singleShot(kFirstDeletionDelayMs, this, &Climorad::AutoDelete);
  health_ = std::make_unique<ServiceHealth>(*core_, *notifier_);
  StartLogging();
  health_->Started();
  exitCode_ = 0;
  return true;
}

// Logging starts unless a setting or the start rule keeps it off; then the service stays up,
// says why, and the next reload after the fix starts it.
void Climorad::StartLogging() {
  if (!settingsReason_.isEmpty())
    core_->HoldLogging(settingsReason_);
  else if (core_->DeviceCount() == 0)  // a new installation: a state, not a fault
    core_->HoldLogging(QLatin1String(kNoDevicesYet));
  else
    core_->Start(settings_.pauseInterval, settings_.saveInterval, settings_.commTimeout,
                 settings_.retryBackoffMax, settings_.tcpKeepOpen);
  if (!core_->Running()) {
    ServiceLog::Line(
        QStringLiteral("waiting with logging off: mend the settings or the device "
                       "list, then reload (SIGHUP)"));
    return;
  }
  audit_->Logging(true, core_->DeviceCount());
  const int notRead = int(core_->RefusedDevices().size());
  ServiceLog::Line(QStringLiteral("logging %1 devices from %2%3")
                       .arg(core_->DeviceCount() - notRead)
                       .arg(QDir(options_.dataDir).absolutePath())
                       .arg(notRead == 0
                                ? QString()
                                : QStringLiteral(" (%1 not read: see above)").arg(notRead)));
}

const char* const Climorad::kNoDevicesYet =
    "no devices yet: add them in the browser (/admin) or with the desktop program";

// The database must open, be writable and hold (or take) the logger's tables; anything else
// ends the service with a log line instead of running without its records.
bool Climorad::OpenDatabase() {
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("DBConnection"), dbPath_);
    if (storage::TimeIndexMissing(*db_)) {
      const QString line = QStringLiteral("building the time index over about %1 records (once)")
                               .arg(storage::RecordEstimate(*db_));
      ServiceLog::Line(line);
      notifier_->ExtendStartTimeout(kIndexBuildAllowance, line);
    }
    storage::SetUpSchema(*db_);
    accounts::SetUpAuditTrail(*db_);
    db_->Exec("begin immediate;");
    db_->Exec("rollback;");
    return true;
  } catch (const storage::DbError& e) {
    ServiceLog::Line(
        QStringLiteral("the database %1 cannot be used: %2").arg(dbPath_, e.message()));
    db_.reset();
    return false;
  }
}

void Climorad::LoadSettings() {
  QStringList notices;
  std::vector<SettingProblem> problems;
  settings_ = SystemSettings::Read(*ini_, &notices, &problems);
  // A reading interval that cannot be used is told as the reason logging is off instead.
  for (size_t i = 0; i < problems.size(); ++i)
    if (!StopsLogging(problems[i])) ServiceLog::Line(notices.value(qsizetype(i)));
  settingsReason_ = SettingsReason(problems);
  NotificationSettingsFile mail(*ini_);
  core_->Notifier().SetSettings(mail.Read());
  if (!mail.keyError().isEmpty()) ServiceLog::Line(mail.keyError());
  QString keyError;
  mqtt_->Apply(ReadMqttSettings(*ini_, &keyError));
  if (!keyError.isEmpty()) ServiceLog::Line(QStringLiteral("MQTT: ") + keyError);
}

void Climorad::StartWeb() {
  api_ = MakeServiceApi(dbPath_, *ini_);
  if (api_) AddServiceResources(*api_, ResourceDeps());
  const web::WebSettings web = web::WebSettings::Read(*ini_, QDir(options_.dataDir).absolutePath());
  WebServerSetup setup;
  setup.api = api_.get();
  setup.webFolder = QDir(options_.webFolder).absolutePath();  // exactly the folder given
  setup.dbPath = dbPath_;
  source_ = std::make_unique<ServiceSource>(*core_, [this] { return MqttBacklog(); });
  setup.live = source_.get();
  setup.port = web.port;
  setup.listen = web.listen;
  web_ = std::make_unique<TFormWebServer>(setup);
  source_->SetServer(web_.get());
  connect(web_.get(), &TFormWebServer::ListenFailed, this,
          [](const QString& why) { ServiceLog::Line(QStringLiteral("web server: ") + why); });
  if (web_->IsListening()) {
    LogWebStart();
    if (api_) OfferSetupLink(*api_, web_->Secure(), web_->ListeningPort());
  }
  webEvents_ = std::make_unique<WebEvents>(*web_);
  core_->AddObserver(webEvents_.get());
}

// The resources' hands on the service: their changes run on this thread, one at a time, and
// the request waits for them within a bound.
ServiceResourceDeps Climorad::ResourceDeps() {
  return {.core = *core_,
          .dbPath = dbPath_,
          .dataDir = QDir(options_.dataDir).absolutePath(),
          .iniPath = ini_->path(),
          .templateFolder = options_.templateFolder,
          .applyChanges =
              [this](const QString& actor) {
                RunOnOwnerThread(
                    this, [this, actor] { ApplyWebChanges(actor); }, kWebChangeBound, closing_);
              },
          .setLogging =
              [this](const QString& actor, bool run) {
                RunOnOwnerThread(
                    this, [this, actor, run] { SetLoggingFromWeb(actor, run); }, kWebChangeBound,
                    closing_);
              },
          .closing = &closing_};
}

std::unique_ptr<accounts::AuditWriter> Climorad::WebPen(const QString& actor) {
  return std::make_unique<accounts::AuditWriter>(*db_, actor, QLatin1String(accounts::kFaceWeb),
                                                 ini_->path(), &ServiceLog::Line);
}

// The records stored after the broker's cursor (a web server thread asks, for /metrics).
std::optional<uint64_t> Climorad::MqttBacklog() const {
  const std::optional<long long> acked = mqtt_ ? mqtt_->AcknowledgedId() : std::nullopt;
  if (!acked) return std::nullopt;
  try {
    storage::Connection db(QStringLiteral("MetricsConnection"), dbPath_);
    storage::Statement s(db, "select coalesce(max(id), 0) from measured_data;");
    if (!s.Next()) return std::nullopt;
    return uint64_t(std::max<long long>(0, s.Int(0) - *acked));
  } catch (const storage::DbError&) {
    return std::nullopt;
  }
}

// Every start of the web server: the certificate's fingerprint (HTTPS), then where it listens.
void Climorad::LogWebStart() {
  for (const QString& note : web_->ListenNotes()) ServiceLog::Line(note);
  const QString& bind = web_->Settings().listen.bind;
  ServiceLog::Line(QStringLiteral("web server on port %1%2%3")
                       .arg(web_->ListeningPort())
                       .arg(web_->Secure() ? QStringLiteral(" (HTTPS)") : QString())
                       .arg(bind.isEmpty() ? QString() : QStringLiteral(", address ") + bind));
}

// SIGHUP: the device list, the mail settings and conditions and the system settings are read
// again; every device keeps its state. Changed intervals restart communication; logging that
// was kept off starts once nothing keeps it off any more.
void Climorad::Reload() {
  if (!core_) return;
  ServiceLog::Line(QStringLiteral("reloading the device list and the settings"));
  health_->Reloading();
  const SystemSettings before = settings_;
  ReadAgain(*audit_, QLatin1String(accounts::kActorReload));
  // The web server starts anew when a web setting or a certificate file has changed, or when it
  // does not listen.
  if (web_->Apply(web::WebSettings::Read(*ini_, QDir(options_.dataDir).absolutePath())))
    LogWebStart();
  ApplyReload(before);
  health_->Reloaded();
}

void Climorad::ReadAgain(accounts::AuditWriter& pen, const QString& actor) {
  ini_ = std::make_unique<IniFile>(ini_->path());
  LoadSettings();
  if (api_) ApplyApiSettings(*api_, *ini_);
  core_->SetDevices(devicelist::Load(*db_));
  config_ = pen.WriteChanges(config_, actor);
}

void Climorad::ApplyReload(const SystemSettings& before) {
  if (!settingsReason_.isEmpty()) {
    core_->HoldLogging(settingsReason_);
    return;
  }
  if (!core_->Running()) {
    if (stoppedInWeb_) return;  // stays off until started again
    StartLogging();
    return;
  }
  // A list the start check would refuse is still read (the operator asked for it), but said so.
  const QString pace =
      devicelist::StartCheck(core_->Devices(), settings_.pauseInterval, settings_.saveInterval);
  if (!pace.isEmpty()) ServiceLog::Line(QStringLiteral("warning: ") + pace);
  if (settings_.pauseInterval != before.pauseInterval ||
      settings_.saveInterval != before.saveInterval ||
      settings_.commTimeout != before.commTimeout ||
      settings_.retryBackoffMax != before.retryBackoffMax ||
      settings_.tcpKeepOpen != before.tcpKeepOpen) {
    core_->Stop();
    core_->Start(settings_.pauseInterval, settings_.saveInterval, settings_.commTimeout,
                 settings_.retryBackoffMax, settings_.tcpKeepOpen);
  }
}

void Climorad::ApplyWebChanges(const QString& actor) {
  if (!core_ || shutDown_) return;
  ServiceLog::Line(QStringLiteral("applying a change made in the browser by \"%1\"").arg(actor));
  const SystemSettings before = settings_;
  ReadAgain(*WebPen(actor), actor);
  ApplyReload(before);
  // The web server starts anew after the answer to the request that changed it has gone.
  QTimer::singleShot(kWebRestartDelayMs, this, [this] {
    if (web_ && web_->Apply(web::WebSettings::Read(*ini_, QDir(options_.dataDir).absolutePath())))
      LogWebStart();
  });
}

void Climorad::SetLoggingFromWeb(const QString& actor, bool run) {
  if (!core_ || shutDown_) return;
  stoppedInWeb_ = !run;
  if (run == core_->Running()) return;
  if (!run) {
    core_->Stop();
    WebPen(actor)->Logging(false, core_->DeviceCount());
    ServiceLog::Line(QStringLiteral("logging stopped in the browser by \"%1\"").arg(actor));
    return;
  }
  if (!settingsReason_.isEmpty()) {
    core_->HoldLogging(settingsReason_);
    return;
  }
  if (!core_
           ->Start(settings_.pauseInterval, settings_.saveInterval, settings_.commTimeout,
                   settings_.retryBackoffMax, settings_.tcpKeepOpen)
           .isEmpty())
    return;
  WebPen(actor)->Logging(true, core_->DeviceCount());
  ServiceLog::Line(QStringLiteral("logging started in the browser by \"%1\"").arg(actor));
}

// The hourly check, and one soon after start: a service restarted more often than hourly
// would otherwise never delete.
void Climorad::AutoDelete() {
  if (!deletion_ || ini_->ReadInt(QStringLiteral("DDB"), QStringLiteral("AUTO"), 0) == 0) return;
  const int age =
      ini_->ReadInt(QStringLiteral("DDB"), QStringLiteral("OLDER"), reports::cleanup::kYear);
  deletion_->Run(reports::cleanup::AutoCutoff(QDate::currentDate(), age));
}

void Climorad::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  closing_.store(true, std::memory_order_release);  // a request waiting for this thread goes on
  deleteTimer_.stop();
  if (health_) health_->Stopping();
  deletion_.reset();  // a run in progress ends after its batch
  reports_.reset();   // a mail in progress is abandoned; the report stays due
  const bool wasLogging = core_ && core_->Running();
  if (core_) core_->Shutdown();  // the step in progress ends, a save in progress completes
  if (audit_ && wasLogging) audit_->Logging(false, core_->DeviceCount());
  if (core_ && webEvents_) core_->RemoveObserver(webEvents_.get());
  mqtt_.reset();
  web_.reset();
  api_.reset();  // after the server: no request thread uses it any more
  webEvents_.reset();
  health_.reset();
  if (core_ && log_) core_->RemoveObserver(log_.get());
  core_.reset();
  audit_.reset();
  db_.reset();  // the last connection: the write-ahead log is folded in and removed
  if (log_) ServiceLog::Line(QStringLiteral("stopped"));
}
