#pragma once
// Alarm evaluation of one reading: updates the live tables of the row and says what the main
// window must show, mail and forward. Also the number and date texts shared by the grid, the
// decoding and the evaluation.
#include <QDateTime>
#include <QString>
#include <cstdint>

#include "acquisition/LiveTables.h"
#include "devices/DeviceRecord.h"

// The alarm state of one device: its latest value, alarm state (0 OK, 1 low, 2 high, 3..5 the
// errors) and event code.
struct DeviceAlarmState {
  double value = 0.0;
  int state = 0;
  int event = 0;
};

// One reading as the polling thread got it. The error travels beside the value, so a real
// reading of -150 is a measurement like any other.
struct Reading {
  QString statusText;
  double value = 0.0;
  int error = 0;   // 0 for a measurement, else kCommError, kSensorError or kSensorCommError
  QString reason;  // why it failed, in words (empty for a measurement)

  static Reading Measured(double v, QString text = QStringLiteral("OK")) {
    return {std::move(text), v, 0, {}};
  }
  static Reading Failed(int code, QString text) {
    return {std::move(text), double(code), code, {}};
  }
};

// A transition to store: event code, alarm flag and the value it happened at.
struct Transition {
  int code = 0;
  int alarm = 0;
  double value = 0.0;
  bool pending = false;  // false: nothing happened
};

struct EvaluationResult {
  QString notificationLine;  // the line for the pending notifications (valid when pending)
  QString redirectText;      // the text for the remote display
  QString timeText;          // the reading's date-time as the grid shows it
  QString statusText;        // what the Status cell shows
  Transition transition;
  bool pending = false;           // a transition happened
  bool limitsUnreadable = false;  // the record's limits do not parse: no alarm judgement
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

// Alarm limits of a device record in thousandths: each may be written with the locale's decimal
// separator or with either "." or ",", so a list typed under one locale reads under another.
struct AlarmLimits {
  int64_t high = 0;
  int64_t low = 0;
  int64_t hyst = 0;
};
bool ParseAlarmLimits(const DeviceRecord& rec, AlarmLimits& out);

// What the Status cell shows for a measurement whose device has limits that do not parse.
inline const QString kLimitsUnreadableText = QStringLiteral("Limit error");

// Judges one reading of a device against its record's limits and updates the device's value,
// state and event code. A record whose limits do not parse is still read and shown: its errors
// are judged, its values are not, and the status text says so.
EvaluationResult EvaluateReading(DeviceAlarmState& s, const DeviceRecord& rec, const Reading& r,
                                 const QDateTime& t);
