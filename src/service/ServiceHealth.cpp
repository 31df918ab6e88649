/*
 * Tells systemd, through SystemdNotifier, what the service does, and feeds systemd's watchdog. The
 * object registers as a core observer in its constructor and leaves in its destructor. Its
 * observer callbacks may run on any thread, so they only queue work onto this object's thread, and
 * the timers, sinceStatus_ and stall_ are touched only there. The expected order is Started, then
 * any Reloading/Reloaded pairs, then Stopping. STATUS= lines that follow passes are spaced by
 * statusEvery, using sinceStatus_ and the single-shot statusLater_.
 */
#include "service/ServiceHealth.h"

#include <QMetaObject>

#include "core/LoggerCore.h"
#include "service/ServiceLog.h"
#include "service/SystemdNotifier.h"

ServiceHealth::ServiceHealth(LoggerCore& core, SystemdNotifier& notifier, HealthOptions options)
    : core_(core), notifier_(notifier), options_(options) {
  // Single-shot, so at most one deferred status is pending; it reads StatusText only when it fires
  // and so carries the latest state.
  statusLater_.setSingleShot(true);
  connect(&statusLater_, &QTimer::timeout, this, &ServiceHealth::SendStatus);
  connect(&watchdog_, &QTimer::timeout, this, &ServiceHealth::WatchdogTick);
  core_.AddObserver(this);
}

ServiceHealth::~ServiceHealth() {
  core_.RemoveObserver(this);
}

void ServiceHealth::Started() {
  sinceStatus_.start();
  notifier_.Ready(StatusText());
  const auto interval =
      std::chrono::duration_cast<std::chrono::milliseconds>(notifier_.WatchdogInterval());
  // There is no watchdog to feed when the unit sets none or the notifier is inactive, because both
  // give a zero interval.
  if (interval.count() <= 0) return;
  // The timer pings twice per interval. For example, WatchdogSec=30s gives 30000 ms and a 15000 ms
  // timer. The max keeps a 1 ms interval from becoming a 0 ms timer.
  watchdog_.start(std::max<qint64>(interval.count() / 2, 1));
  // The first ping goes out now rather than half an interval from now.
  WatchdogTick();
}

void ServiceHealth::Reloading() {
  notifier_.Reloading(QStringLiteral("reloading the device list and the settings"));
}

void ServiceHealth::Reloaded() {
  // Restarting sinceStatus_ counts READY's status as the latest one, so the next pass waits a full
  // period.
  sinceStatus_.start();
  notifier_.Ready(StatusText());
}

void ServiceHealth::Stopping() {
  // The timers stop first, so no ping or STATUS= follows STOPPING=1.
  watchdog_.stop();
  statusLater_.stop();
  notifier_.Stopping(QStringLiteral("stopping"));
}

QString ServiceHealth::StatusText() const {
  const QString reason = core_.NotLoggingReason();
  if (!reason.isEmpty()) return QStringLiteral("not logging: ") + reason;
  if (!core_.Running()) return QStringLiteral("not logging");
  // For example, with 8 devices of which 2 are refused, the text is "logging 6 devices (2 not
  // read), last pass 14:03:07".
  const int notRead = int(core_.RefusedDevices().size());
  QString text = QStringLiteral("logging %1 devices").arg(core_.DeviceCount() - notRead);
  if (notRead > 0) text += QStringLiteral(" (%1 not read)").arg(notRead);
  const QDateTime last = core_.Status().lastPass;
  text += last.isValid()
              ? QStringLiteral(", last pass ") + last.toString(QStringLiteral("HH:mm:ss"))
              : QStringLiteral(", no pass yet");
  if (!stall_.isEmpty()) text += QStringLiteral("; ") + stall_;
  return text;
}

void ServiceHealth::SendStatus() {
  sinceStatus_.start();
  notifier_.Status(StatusText());
}

// At most one STATUS= per statusEvery: a pass every second must not flood the journal's
// view of the unit; the last pass is told when the period is over.
void ServiceHealth::PassEnded() {
  // A status is already waiting, and it will read the newest state when it is sent.
  if (statusLater_.isActive()) return;
  // For example, with statusEvery at 5000 ms and the last status 1200 ms ago, the wait is 3800 ms.
  // Before the first status, sinceStatus_ is invalid and the status goes out at once.
  const qint64 wait =
      sinceStatus_.isValid() ? options_.statusEvery.count() - sinceStatus_.elapsed() : 0;
  if (wait <= 0)
    SendStatus();
  else
    statusLater_.start(int(wait));
}

void ServiceHealth::OnEndOfPass(const QDateTime&) {
  // Queued onto this object's thread, so PassEnded never runs at the same time as the timers.
  QMetaObject::invokeMethod(
      this, [this] { PassEnded(); }, Qt::QueuedConnection);
}

void ServiceHealth::OnRunningChanged(bool) {
  QMetaObject::invokeMethod(
      this, [this] { SendStatus(); }, Qt::QueuedConnection);
}

void ServiceHealth::OnNotice(const QString& key, const QString&) {
  // Only the logging notice changes what StatusText shows; every other notice is ignored.
  if (key != QLatin1String(LoggerCore::kLoggingNotice)) return;
  QMetaObject::invokeMethod(
      this, [this] { SendStatus(); }, Qt::QueuedConnection);
}

bool ServiceHealth::PollerHealthy(QString* stall) const {
  const LoggerCore::Progress p = core_.PollerProgress();
  const auto bound = options_.progressBound
                         ? *options_.progressBound
                         : std::chrono::duration_cast<std::chrono::milliseconds>(p.bound);
  // A stopped poller or a beat within the bound counts as healthy, and only an unhealthy result
  // writes *stall.
  if (!p.running || p.sinceBeat <= bound) return true;
  *stall = QStringLiteral("the polling thread has not moved for %1 s (at most %2 s expected)")
               .arg(std::chrono::duration_cast<std::chrono::seconds>(p.sinceBeat).count())
               .arg(std::chrono::duration_cast<std::chrono::seconds>(bound).count());
  return false;
}

// The main thread pings only for a polling thread that moves: a hung one lets the watchdog
// expire, and systemd restarts the service.
void ServiceHealth::WatchdogTick() {
  QString stall;
  // A recovery is logged and sent only when a stall was recorded before.
  if (PollerHealthy(&stall)) {
    notifier_.WatchdogPing();
    if (stall_.isEmpty()) return;
    stall_.clear();
    ServiceLog::Line(QStringLiteral("the polling thread moves again"));
    SendStatus();
    return;
  }
  // Only the first unhealthy tick logs and sends a status; later ones just hold back the ping.
  if (!stall_.isEmpty()) return;
  stall_ = stall;
  ServiceLog::Line(stall_ + QStringLiteral("; the watchdog is no longer fed"));
  SendStatus();
}
