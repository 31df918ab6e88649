#pragma once
// What climorad tells systemd (sd_notify): ready, reloading, stopping, a status line for
// `systemctl status`, and the watchdog's pings. Everything is a no-op when the service manager
// gave no notification socket (NOTIFY_SOCKET), as outside a Type=notify unit.
#include <QByteArray>
#include <QString>
#include <chrono>

class SystemdNotifier {
 public:
  SystemdNotifier();

  bool Active() const { return active_; }
  void Ready(const QString& status);
  void Reloading(const QString& status);
  void Stopping(const QString& status);
  void Status(const QString& status);
  void WatchdogPing();
  // Asks for more time to start (a long first step, such as building an index).
  void ExtendStartTimeout(std::chrono::seconds more, const QString& status);
  // The watchdog interval the unit asks for (WatchdogSec, for this process); zero when none.
  std::chrono::microseconds WatchdogInterval() const { return watchdog_; }

 private:
  void Send(const QByteArray& state) const;

  bool active_ = false;
  std::chrono::microseconds watchdog_{0};
};

// A status text as one line (line breaks would end the STATUS= assignment).
QByteArray StatusAssignment(const QString& status);
