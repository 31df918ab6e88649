#pragma once
// Reports sent by mail on a schedule, kept in section [RP] of the INI file:
//   DAILY_TO, WEEKLY_TO, MONTHLY_TO  recipients of each kind (";" or ","), empty: not sent
//   DEVICES                          device ids separated by commas, empty: every device
//   SENT_DAILY, SENT_WEEKLY, SENT_MONTHLY  the first day (yyyy-MM-dd) of the period sent last
// A kind is due when its last whole period (the day, Monday-to-Monday week or month before
// now) has not been sent yet; a new schedule sends its last whole period at once.
#include <QDate>
#include <QString>
#include <vector>

#include "reports/ReportPeriod.h"

class IniFile;

namespace reports::report {

struct ReportSchedule {
  QString daily, weekly, monthly;  // recipients
  std::vector<long long> devices;  // empty: all

  const QString& Recipients(Every every) const;
  static ReportSchedule Read(const IniFile& ini);
  void Write(IniFile& ini) const;
};

QDate LastSent(const IniFile& ini, Every every);
void MarkSent(IniFile& ini, Every every, const QDate& periodStart);

struct DueReport {
  Every every;
  Period period;
  QString recipients;
};

std::vector<DueReport> DueReports(const ReportSchedule& s, const IniFile& ini,
                                  const QDateTime& now);

}  // namespace reports::report
