#pragma once
// The seam between the acquisition threads and the logger's state. The logger's core implements
// it with short locks of its own; nothing behind it waits for a window. Devices are named by
// their record (and so by sensor id), never by a row that a list edit could move.
#include <QDateTime>
#include <QString>
#include <vector>

#include "acquisition/Evaluation.h"
#include "devices/DeviceRecord.h"

// A transition record to store for a device.
struct TransitionRecord {
  int sensorId = 0;
  int code = 0;
  int alarm = 0;
  double value = 0.0;
  bool pending = false;
};

// One periodic record: the device's latest reading and its alarm state, or its error.
struct RowReading {
  int sensorId = 0;
  double value = 0.0;
  int status = 0;  // 0..2 for a measurement, else the error code (-100, -101, -104)
};

class IAcquisitionHost {
 public:
  virtual ~IAcquisitionHost() = default;
  // Devices in the list; safe from any thread.
  virtual int DeviceCount() const = 0;
  // A copy of the device at list position index (0-based); false past the end.
  virtual bool DeviceAt(int index, DeviceRecord& out) = 0;
  // The device of that sensor id as the list has it now; false when it left the list or may
  // not be read. A reading starts from this, so an edit made during a pass applies to it.
  virtual bool CurrentRecord(int sensorId, DeviceRecord& out) {
    for (int i = 0; i < DeviceCount(); ++i) {
      DeviceRecord rec;
      const bool readable = DeviceAt(i, rec);
      if (rec[kSensorId].toInt() != sensorId) continue;
      if (readable) out = rec;
      return readable;
    }
    return false;
  }
  // "Read ..." and the like, for the device's Status cell.
  virtual void ShowStatus(const DeviceRecord& rec, const QString& text) = 0;
  // Evaluates one reading of the device taken at t; gives the transition to store, if any.
  // False when the device has left the list meanwhile (nothing is stored then).
  virtual bool ApplyReading(const DeviceRecord& rec, const Reading& r, const QDateTime& t,
                            TransitionRecord& transition) = 0;
  // Communication has stopped: the live columns empty.
  virtual void ClearLiveColumns() = 0;
  // After the last device of a pass: notification dispatch, then the "new_values" push.
  virtual void EndOfPass(const QDateTime& lastReading) = 0;
  // The periodic records of a save: every device read since communication started.
  virtual std::vector<RowReading> TakeSaveRows() = 0;
  // After each periodic save: chart redraw, then the "new_record" push.
  virtual void AfterSave(const QDateTime& saveTime) = 0;
};
