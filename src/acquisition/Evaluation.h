#pragma once
// Alarm evaluation of one reading: updates the live tables of the row and says what the main
// window must show, mail and forward.
#include <QDateTime>
#include <QString>

#include "acquisition/LiveTables.h"
#include "devices/DeviceRecord.h"

struct EvaluationResult {
  QString notificationLine;  // the line for the pending notifications (valid when pending)
  QString redirectText;      // the text for the remote display
  bool pending = false;      // a transition happened
};

// Locale-dependent texts: the date-time text of t as shown in the grid and in mails.
QString DateTimeText(const QDateTime& t);
// The value formatted with a displaying format ("0.0" gives one decimal), locale separator.
QString FormatValue(double v, const QString& pattern);

EvaluationResult EvaluateReading(LiveTables& live, int row, const DeviceRecord& rec,
                                 const QString& statusText, double v, const QDateTime& t);
