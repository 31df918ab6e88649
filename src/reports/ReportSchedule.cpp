#include "reports/ReportSchedule.h"

#include <QStringList>

#include "common/IniFile.h"

namespace reports::report {
namespace {

const QString kSection = QStringLiteral("RP");

QString Key(const char* prefix, Every every) {
  return QLatin1String(prefix) + EveryText(every).toUpper();
}

}  // namespace

const QString& ReportSchedule::Recipients(Every every) const {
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

QDate LastSent(const IniFile& ini, Every every) {
  return QDate::fromString(ini.ReadString(kSection, Key("SENT_", every)), Qt::ISODate);
}

void MarkSent(IniFile& ini, Every every, const QDate& periodStart) {
  ini.WriteString(kSection, Key("SENT_", every), periodStart.toString(Qt::ISODate));
}

std::vector<DueReport> DueReports(const ReportSchedule& s, const IniFile& ini,
                                  const QDateTime& now) {
  std::vector<DueReport> due;
  for (Every every : {Every::kDay, Every::kWeek, Every::kMonth}) {
    if (s.Recipients(every).isEmpty()) continue;
    const Period p = LastWhole(every, now);
    const QDate sent = LastSent(ini, every);
    if (!sent.isValid() || sent < p.from.date()) due.push_back({every, p, s.Recipients(every)});
  }
  return due;
}

}  // namespace reports::report
