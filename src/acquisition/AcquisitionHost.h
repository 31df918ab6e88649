#pragma once
// The seam between the acquisition threads and the main window. The main window implements it
// by running each call on the UI thread and waiting for it; tests implement it directly.
// Every call returns false when the window is shutting down and the call did not run.
#include <QDateTime>
#include <QString>

#include "devices/DeviceRecord.h"

struct TransitionRecord {
  int sensorId = 0;
  int code = 0;
  int alarm = 0;
  double value = 0.0;
  bool pending = false;
};

struct RowReading {
  int sensorId = 0;
  double value = 0.0;
  int status = 0;
};

class IAcquisitionHost {
 public:
  virtual ~IAcquisitionHost() = default;
  // Rows of the device list including the header row; safe from any thread.
  virtual int DeviceRowCount() const = 0;
  virtual bool ShowStatus(int row, const QString& text) = 0;
  virtual bool LoadDeviceParameters(int row, DeviceRecord& out) = 0;
  virtual bool ApplyReading(int row, const QString& statusText, double value,
                            const QDateTime& t) = 0;
  virtual bool TakeLastEvent(int row, TransitionRecord& out) = 0;
  virtual bool TakeRowReading(int row, RowReading& out) = 0;
  virtual bool ClearLiveColumns() = 0;
  // After the last device of a pass: notification dispatch, then the "new_values" push.
  virtual bool EndOfPass(const QDateTime& lastReading) = 0;
  // After each periodic save: chart redraw, then the "new_record" push.
  virtual bool AfterSave(const QDateTime& saveTime) = 0;
};
