#pragma once
// A report as CSV text (UTF-8, comma separated, "." decimals), and the texts the CSV and the
// PDF share: a moment with its zone (the repeated autumn hour shows twice, CEST then CET), a
// number, a duration.
#include <QByteArray>
#include <QString>

#include "reports/ReportData.h"

namespace reports::report {

QString MomentText(qint64 ms);        // "2024-10-27 02:30:00 CET"
QString NumberText(double v);         // two decimals: "21.57", "-3.00"
QString MinutesText(qint64 ms);       // whole and tenth minutes: "90.5"
QString PercentText(double share);    // "98.6"
QString KindText(Excursion::Kind k);  // "high" or "low"

// Two tables one after the other, separated by an empty line: one row per device (the
// figures), then one row per excursion. Text cells that a spreadsheet would take for a formula
// are prefixed with an apostrophe.
QByteArray ReportCsv(const Report& report);

}  // namespace reports::report
