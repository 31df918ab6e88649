#pragma once
// climorad's health as systemd sees it: READY=1 once the service is up (logging or not), a
// STATUS= line that says what it does or why it does not log, and the watchdog's pings, given
// from the main thread only while the polling thread shows progress (LoggerCore::PollerProgress).
// A hung polling thread therefore stops the pings, and systemd restarts the service.
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

#include "core/CoreObserver.h"

class LoggerCore;
class SystemdNotifier;

struct HealthOptions {
  // STATUS= after a pass goes out at most this often.
  std::chrono::milliseconds statusEvery{5000};
  // Instead of LoggerCore::ProgressBound (tests).
  std::optional<std::chrono::milliseconds> progressBound;
};

class ServiceHealth : public QObject, public CoreObserver {
  Q_OBJECT
 public:
  ServiceHealth(LoggerCore& core, SystemdNotifier& notifier, HealthOptions options = {});
  ~ServiceHealth() override;

  // The service is up: READY=1 with the status; the watchdog's pings begin.
  void Started();
  void Reloading();
  void Reloaded();
  void Stopping();
  // What the service does now, as STATUS= shows it.
  QString StatusText() const;

  // CoreObserver (any thread): a pass, a start or stop, a reason to stop logging.
  void OnEndOfPass(const QDateTime& lastReading) override;
  void OnRunningChanged(bool running) override;
  void OnNotice(const QString& key, const QString& text) override;

 private:
  void SendStatus();
  void PassEnded();
  void WatchdogTick();
  bool PollerHealthy(QString* stall) const;

  LoggerCore& core_;
  SystemdNotifier& notifier_;
  HealthOptions options_;
  QTimer watchdog_;
  QTimer statusLater_;
  QElapsedTimer sinceStatus_;
  QString stall_;  // set while the polling thread shows no progress
};
