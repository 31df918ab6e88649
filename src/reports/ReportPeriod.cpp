/*
 * Computes report periods from the calendar date of now, in local time, and maps the period kinds
 * to and from their INI words.
 */
#include "reports/ReportPeriod.h"

#include "storage/LocalTime.h"

namespace reports::report {

Period LastWhole(Every every, const QDateTime& now) {
  const QDate today = now.date();
  QDate end = today, start;
  switch (every) {
    case Every::kDay:
      start = end.addDays(-1);
      break;
    case Every::kWeek:
      // dayOfWeek runs from 1 on Monday to 7 on Sunday, so on a Wednesday (3) this goes back two
      // days. On a Monday the end is today.
      end = today.addDays(1 - today.dayOfWeek());  // this week's Monday
      start = end.addDays(-7);
      break;
    case Every::kMonth:
      end = QDate(today.year(), today.month(), 1);
      start = end.addMonths(-1);
      break;
  }
  // Both bounds are built from calendar dates at local midnight, so a day across a clock change is
  // not forced to 24 hours.
  return {storage::CombineLocal(start, QTime(0, 0)), storage::CombineLocal(end, QTime(0, 0))};
}

std::optional<Every> EveryFromText(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("daily")) return Every::kDay;
  if (t == QLatin1String("weekly")) return Every::kWeek;
  if (t == QLatin1String("monthly")) return Every::kMonth;
  return std::nullopt;
}

QString EveryText(Every every) {
  switch (every) {
    case Every::kDay:
      return QStringLiteral("daily");
    case Every::kWeek:
      return QStringLiteral("weekly");
    case Every::kMonth:
      return QStringLiteral("monthly");
  }
  // Reached only for a value outside the enum; it gives empty text.
  return {};
}

}  // namespace reports::report
