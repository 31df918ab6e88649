#pragma once
// The service's log: one line per notable event on standard error, where journald keeps it.
// Transitions of a device (alarms, communication errors beginning with their reason, and
// ending) and every notice of the core; what the desktop program shows in a box, the service
// writes here.
#include <QString>
#include <map>
#include <mutex>

#include "core/CoreObserver.h"

class ServiceLog : public CoreObserver {
 public:
  // Writes one line; safe from any thread.
  static void Line(const QString& text);

  void OnReading(const DeviceView& view, bool transition) override;
  void OnRunningChanged(bool running) override;
  void OnNotice(const QString& key, const QString& text) override;

 private:
  std::mutex lock_;
  std::map<int, int> lastState_;  // by sensor id: to tell when an error has ended
};
