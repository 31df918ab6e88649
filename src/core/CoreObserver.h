#pragma once
// What the logger's core tells the faces (windows, the service's log, the web server, MQTT).
// Called on the core's worker threads or on the thread that called the core; an observer never
// blocks and never waits for another thread (a window posts the work to its own thread).
#include <QDateTime>
#include <QString>
#include <optional>

// One device as the faces show it.
struct DeviceView {
  int sensorId = 0;
  QString name;
  QString units;
  QString measurementType;
  QString displayingFormat;
  QString statusText;  // "Read ...", "OK", "Error", ... ; empty before the first reading
  QString timeText;    // the reading's date-time as the grid shows it
  QDateTime time;      // invalid before the first reading
  double value = 0.0;
  int error = 0;      // 0 for a measurement, else the error code
  QString reason;     // why the last reading failed, in words; empty after a measurement
  int state = 0;      // alarm state 0..5
  bool read = false;  // read at least once (since the program started)
};

class CoreObserver {
 public:
  virtual ~CoreObserver() = default;
  virtual void OnDevicesChanged() {}
  virtual void OnStatus(int /*sensorId*/, const QString& /*text*/) {}
  virtual void OnReading(const DeviceView& /*view*/, bool /*transition*/) {}
  virtual void OnLiveCleared() {}
  virtual void OnEndOfPass(const QDateTime& /*lastReading*/) {}
  virtual void OnSaved(const QDateTime& /*saveTime*/) {}
  virtual void OnRunningChanged(bool /*running*/) {}
  // A problem to show without stopping anything (status bar on the desktop, a log line in the
  // service). key names the kind, so a face can replace an older notice of the same kind.
  virtual void OnNotice(const QString& /*key*/, const QString& /*text*/) {}
};
