#pragma once
// Checks that the numbers of a device record can be used by polling, alarms and redirection
// before the record is stored. The texts themselves are stored unchanged.
#include <QLocale>
#include <QString>

#include "devices/DeviceRecord.h"

struct RecordProblem {
  int field = -1;   // DeviceField of the first value refused, -1 when every value is usable
  QString message;  // names the field and says what it must hold
  bool ok() const { return field < 0; }
};

// Alarm limits are read with the locale's decimal separator (as alarm evaluation reads them);
// the hysteresis takes "," or ".". Serial fields are checked for "RS485" devices, the TCP port
// for network devices, the redirect port only when a redirect address is set.
RecordProblem ValidateDeviceRecord(const DeviceRecord& r, const QLocale& locale = QLocale());
