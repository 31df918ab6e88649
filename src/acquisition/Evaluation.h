#pragma once
// Alarm evaluation of one reading: updates the live tables of the row and says what the main
// window must show, mail and forward. Also the number and date texts shared by the grid, the
// decoding and the evaluation.
#include <QDateTime>
#include <QString>
#include <cstdint>

#include "acquisition/LiveTables.h"
#include "devices/DeviceRecord.h"

struct EvaluationResult {
  QString notificationLine;  // the line for the pending notifications (valid when pending)
  QString redirectText;      // the text for the remote display
  QString timeText;          // the reading's date-time as the grid shows it
  bool pending = false;      // a transition happened
};

// Locale-dependent texts: the date-time text of t as shown in the grid and in mails.
QString DateTimeText(const QDateTime& t);
// The value formatted with a displaying format ("0.0" gives one decimal, "#" an optional one),
// with the locale's decimal separator.
QString FormatValue(double v, const QString& pattern);
// Reads back a text made by FormatValue; false when it is no number.
bool ParseDisplayedValue(const QString& text, double& out);

// v × 1000 truncated toward zero; values beyond the 64-bit range saturate, NaN gives 0.
int64_t Thousandths(double v);

// Alarm limits of a device record in thousandths: high and low are written with the locale's
// decimal separator, the hysteresis with either "." or ",".
struct AlarmLimits {
  int64_t high = 0;
  int64_t low = 0;
  int64_t hyst = 0;
};
bool ParseAlarmLimits(const DeviceRecord& rec, AlarmLimits& out);

// Judges one reading of the row (1..kLiveRows-1) against the record's limits, updates the row's
// value, state and event code and the latest transition. A record whose limits do not parse
// is judged as a communication error.
EvaluationResult EvaluateReading(LiveTables& live, int row, const DeviceRecord& rec,
                                 const QString& statusText, double v, const QDateTime& t);
