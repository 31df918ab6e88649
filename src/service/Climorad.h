#pragma once
// climorad: the logger without a display. It reads Climora.INI and Climora.db from its data
// folder, starts communication at once and runs polling, saves, redirection, mail, the web
// server, MQTT and the hourly automatic deletion on the same core as the desktop program.
// SIGTERM and SIGINT end it cleanly; SIGHUP reloads the device list and the settings.
// A setting or device list that keeps communication from starting does not end it: it stays up
// with logging off, says why (log, STATUS=, /status.cgi) and starts logging on the SIGHUP after
// the fix. Only a data folder, a database or a lock it cannot have end it.
#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "accounts/AuditWriter.h"
#include "common/SystemSettings.h"

class LoggerCore;
struct ServiceResourceDeps;
class TFormWebServer;
class WebEvents;
class ServiceLog;
class DataFolderLock;
class SignalWatcher;
class IniFile;
class AutoDeletion;
class ServiceHealth;
class ServiceSource;
class SystemdNotifier;
class ReportScheduler;
namespace storage {
class Connection;
}
namespace web {
class ApiService;
}
namespace mqtt {
class MqttBridge;
}

struct ServiceOptions {
  QString dataDir;         // Climora.INI and Climora.db
  QString webFolder;       // the web client's files ("Web")
  QString templateFolder;  // the device templates ("Sensor")
};

class Climorad : public QObject {
  Q_OBJECT
 public:
  explicit Climorad(ServiceOptions options);
  ~Climorad() override;

  // Opens everything and starts communication; false (after a log line) when the service
  // cannot run at all. The exit code to use is then in ExitCode().
  bool Start();
  int ExitCode() const { return exitCode_; }
  // Ends communication and every thread and closes the database; safe to call twice.
  void Shutdown();
  void Reload();
  // A change made in the browser by actor: the device list and the settings are read again
  // like a reload, and what changed goes into the audit trail under actor with face "web".
  void ApplyWebChanges(const QString& actor);
  // Logging started or stopped in the browser by actor.
  void SetLoggingFromWeb(const QString& actor, bool run);

  // The reason logging is off while the device list is empty.
  static const char* const kNoDevicesYet;

 signals:
  void Finished(int exitCode);

 private:
  bool OpenDatabase();
  void LoadSettings();
  void StartLogging();
  void ApplyReload(const SystemSettings& before);
  // Reads the settings and the device list again; the changes go to pen's row under actor.
  void ReadAgain(accounts::AuditWriter& pen, const QString& actor);
  void StartWeb();
  std::optional<uint64_t> MqttBacklog() const;
  ServiceResourceDeps ResourceDeps();
  std::unique_ptr<accounts::AuditWriter> WebPen(const QString& actor);
  void LogWebStart();
  void AutoDelete();

  ServiceOptions options_;
  QString dbPath_;
  int exitCode_ = 0;
  std::unique_ptr<DataFolderLock> folderLock_;
  std::unique_ptr<IniFile> ini_;
  SystemSettings settings_;
  QString settingsReason_;  // a reading-interval setting that keeps logging off
  std::unique_ptr<SystemdNotifier> notifier_;
  std::unique_ptr<storage::Connection> db_;
  std::unique_ptr<ServiceLog> log_;
  std::unique_ptr<LoggerCore> core_;
  std::unique_ptr<web::ApiService> api_;
  std::unique_ptr<ServiceSource> source_;
  std::unique_ptr<TFormWebServer> web_;
  std::unique_ptr<WebEvents> webEvents_;
  std::unique_ptr<mqtt::MqttBridge> mqtt_;
  std::unique_ptr<SignalWatcher> signals_;
  std::unique_ptr<AutoDeletion> deletion_;
  std::unique_ptr<accounts::AuditWriter> audit_;
  accounts::ConfigSnapshot config_;  // the devices and settings as last read, for the next reload
  std::unique_ptr<ServiceHealth> health_;
  std::unique_ptr<ReportScheduler> reports_;  // reports mailed on the schedule of [RP]
  static constexpr int kFirstDeletionDelayMs = 2000;
  static constexpr int kWebRestartDelayMs = 500;
  // The longest a web request waits for its change to be applied on this thread.
  static constexpr std::chrono::milliseconds kWebChangeBound{10000};
  // What a start that builds the time index asks of systemd beyond its start timeout.
  static constexpr std::chrono::seconds kIndexBuildAllowance{3600};
  QTimer deleteTimer_;
  bool shutDown_ = false;
  bool stoppedInWeb_ = false;  // logging stopped in the browser: a change does not restart it
  std::atomic<bool> closing_{false};  // read by web requests waiting for this thread
};
