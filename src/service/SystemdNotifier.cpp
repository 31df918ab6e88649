/*
 * Wraps sd_notify. The constructor checks once for a notification socket and reads the watchdog
 * interval, and every message goes through Send, which drops it while inactive. Messages that
 * change state add a status line after a newline, because sd_notify takes assignments separated by
 * newlines.
 */
#include "service/SystemdNotifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

SystemdNotifier::SystemdNotifier() {
  const char* socket = std::getenv("NOTIFY_SOCKET");
  active_ = socket && *socket;
  uint64_t usec = 0;
  // The interval is set only when sd_watchdog_enabled returns a positive value; otherwise it stays
  // zero.
  if (active_ && sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

QByteArray StatusAssignment(const QString& status) {
  QString line = status;
  // For example, "a\nb" becomes "STATUS=a b".
  line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  return "STATUS=" + line.toUtf8();
}

void SystemdNotifier::Send(const QByteArray& state) const {
  if (active_) sd_notify(0, state.constData());
}

void SystemdNotifier::Ready(const QString& status) {
  Send("READY=1\n" + StatusAssignment(status));
}

void SystemdNotifier::Reloading(const QString& status) {
  Send("RELOADING=1\n" + StatusAssignment(status));
}

void SystemdNotifier::Stopping(const QString& status) {
  Send("STOPPING=1\n" + StatusAssignment(status));
}

void SystemdNotifier::Status(const QString& status) {
  Send(StatusAssignment(status));
}

void SystemdNotifier::WatchdogPing() {
  Send("WATCHDOG=1");
}

void SystemdNotifier::ExtendStartTimeout(std::chrono::seconds more, const QString& status) {
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(more).count();
  // For example, 90 s becomes EXTEND_TIMEOUT_USEC=90000000.
  Send("EXTEND_TIMEOUT_USEC=" + QByteArray::number(qlonglong(usec)) + '\n' +
       StatusAssignment(status));
}
