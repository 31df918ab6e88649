/*
 * Writes climorad's log lines to standard error and turns the core's observer events into them.
 * Line serializes every writer with one global mutex and flushes after each line. OnReading keeps
 * each sensor's last state under the object's own lock, so it can tell when an error state (3 and
 * above, by the texts below) ends.
 */
#include "service/ServiceLog.h"

#include <cstdio>

namespace {
std::mutex g_lineLock;

// The event a transition began, by the device's new state and the reading's error.
QString TransitionText(const DeviceView& v) {
  switch (v.state) {
    case 1:
      return QStringLiteral("low alarm began (value %1)").arg(v.value);
    case 2:
      return QStringLiteral("high alarm began (value %1)").arg(v.value);
    case 3:
      return QStringLiteral("communication error began");
    case 4:
      return QStringLiteral("sensor error began");
    case 5:
      return QStringLiteral("sensor communication error began");
    default:
      // The default covers state 0 and any state not listed above.
      return QStringLiteral("back to OK (value %1)").arg(v.value);
  }
}
}  // namespace

void ServiceLog::Line(const QString& text) {
  std::lock_guard<std::mutex> g(g_lineLock);
  std::fprintf(stderr, "climorad: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
}

void ServiceLog::OnReading(const DeviceView& v, bool transition) {
  int before = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    // A sensor seen for the first time starts at 0, so its first reading cannot end an error.
    auto it = lastState_.try_emplace(v.sensorId, 0).first;
    before = it->second;
    it->second = v.state;
  }
  // For example, a transition to state 3 with the reason "timeout" gives the line: device 4
  // "Hall": communication error began: timeout.
  const QString device = QStringLiteral("device %1 \"%2\": ").arg(v.sensorId).arg(v.name);
  // One line when an error begins, with its reason; the failed readings after it add none.
  if (transition)
    Line(device + TransitionText(v) + (v.state >= 3 && !v.reason.isEmpty() ? ": " + v.reason : ""));
  else if (before >= 3 && v.state < 3)
    Line(device + QStringLiteral("error ended"));
}

void ServiceLog::OnRunningChanged(bool running) {
  Line(running ? QStringLiteral("communication started") : QStringLiteral("communication stopped"));
}

void ServiceLog::OnNotice(const QString&, const QString& text) {
  Line(text);
}
