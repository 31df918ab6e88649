/*
 * Reads and writes the [RP] settings of scheduled reports, and keeps, for each kind, the start
 * date of the period mailed last in table report_sent. DueReports combines both: for each kind
 * with recipients it takes the last whole period before now and compares that period's start date
 * with LastSent. Until MarkSent records a period, DueReports keeps returning it.
 */
#include "reports/ReportSchedule.h"

#include <QStringList>

#include "common/IniFile.h"

namespace reports::report {
namespace {

const QString kSection = QStringLiteral("RP");

// Which period of each kind was mailed last.
const char* const kCreateSent =
    "create table if not exists report_sent ( kind text primary key, period_from text );";

}  // namespace

const QString& ReportSchedule::Recipients(Every every) const {
  // Any kind other than day or week reads the monthly recipients.
  return every == Every::kDay ? daily : every == Every::kWeek ? weekly : monthly;
}

ReportSchedule ReportSchedule::Read(const IniFile& ini) {
  ReportSchedule s;
  s.daily = ini.ReadString(kSection, QStringLiteral("DAILY_TO")).trimmed();
  s.weekly = ini.ReadString(kSection, QStringLiteral("WEEKLY_TO")).trimmed();
  s.monthly = ini.ReadString(kSection, QStringLiteral("MONTHLY_TO")).trimmed();
  // A part that is not a whole number is left out: every device is better than none.
  for (const QString& part : ini.ReadString(kSection, QStringLiteral("DEVICES")).split(',')) {
    bool ok = false;
    const long long id = part.trimmed().toLongLong(&ok);
    if (ok && id > 0) s.devices.push_back(id);
  }
  return s;
}

void ReportSchedule::Write(IniFile& ini) const {
  ini.WriteString(kSection, QStringLiteral("DAILY_TO"), daily);
  ini.WriteString(kSection, QStringLiteral("WEEKLY_TO"), weekly);
  ini.WriteString(kSection, QStringLiteral("MONTHLY_TO"), monthly);
  QStringList ids;
  for (long long id : devices) ids << QString::number(id);
  ini.WriteString(kSection, QStringLiteral("DEVICES"), ids.join(QLatin1Char(',')));
}

QDate LastSent(storage::Connection& db, Every every) {
  // The table is created on first use, so reading from a fresh database finds no row instead of
  // failing.
  db.Exec(kCreateSent);
  storage::Statement q(db, "select period_from from report_sent where kind = :Pkind;");
  q.BindText("Pkind", EveryText(every));
  // No row, or text that is not an ISO date, gives an invalid date, which DueReports treats as
  // never sent.
  return q.Next() ? QDate::fromString(q.Text(0), Qt::ISODate) : QDate();
}

void MarkSent(storage::Connection& db, Every every, const QDate& periodStart) {
  db.Exec(kCreateSent);
  storage::Statement q(db,
                       "insert or replace into report_sent ( kind, period_from ) values ( :Pkind, "
                       ":Pfrom );");
  // "insert or replace" on the primary key kind keeps one row per kind, so each call overwrites
  // the previous period.
  q.BindText("Pkind", EveryText(every)).BindText("Pfrom", periodStart.toString(Qt::ISODate));
  q.Execute();
}

std::vector<DueReport> DueReports(const ReportSchedule& s, storage::Connection& db,
                                  const QDateTime& now) {
  std::vector<DueReport> due;
  for (Every every : {Every::kDay, Every::kWeek, Every::kMonth}) {
    if (s.Recipients(every).isEmpty()) continue;
    const Period p = LastWhole(every, now);
    const QDate sent = LastSent(db, every);
    // Only dates are compared. The daily period that began yesterday stays due while the stored
    // date is earlier than yesterday, and stops being due once yesterday is stored.
    if (!sent.isValid() || sent < p.from.date()) due.push_back({every, p, s.Recipients(every)});
  }
  return due;
}

}  // namespace reports::report
