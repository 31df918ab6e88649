#pragma once
// Reports sent by mail on a schedule, kept in section [RP] of the INI file:
//   DAILY_TO, WEEKLY_TO, MONTHLY_TO  recipients of each kind (";" or ","), empty: not sent
//   DEVICES                          device ids separated by commas, empty: every device
// What was sent lives in the database (table report_sent: kind, the first day of the period
// sent last), not in the settings, so sending changes no setting. A kind is due when its last whole
// period (the day, Monday-to-Monday week or month before now) has not been sent yet; a new schedule
// sends its last whole period at once.
#include <QDate>
#include <QString>
#include <vector>

#include "reports/ReportPeriod.h"
#include "storage/Database.h"

class IniFile;

namespace reports::report {

struct ReportSchedule {
  QString daily, weekly, monthly;  // recipients
  std::vector<long long> devices;  // empty: all

  const QString& Recipients(Every every) const;
  static ReportSchedule Read(const IniFile& ini);
  void Write(IniFile& ini) const;
};

// Throw storage::DbError.
QDate LastSent(storage::Connection& db, Every every);
void MarkSent(storage::Connection& db, Every every, const QDate& periodStart);

struct DueReport {
  Every every;
  Period period;
  QString recipients;
};

std::vector<DueReport> DueReports(const ReportSchedule& s, storage::Connection& db,
                                  const QDateTime& now);

}  // namespace reports::report
