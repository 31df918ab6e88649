/*
 * Builds the CSV export of a report. ReportCsv writes the device table, an empty line, then the
 * excursion table into one QString and encodes it as UTF-8 at the end. Row joins cells with commas
 * and ends each row with CRLF. Only texts that come from users or the database pass through Cell;
 * numbers and moments come from the shared formatting helpers.
 */
#include "reports/ReportCsv.h"

#include <QDateTime>
#include <QStringList>

namespace reports::report {
namespace {

QString Cell(QString s) {
  // The apostrophe is added before quoting so that it ends up inside the quotes. For example, "-5
  // room" becomes "'-5 room".
  if (!s.isEmpty() && QStringLiteral("=+-@\t\r").contains(s.front())) s.prepend(QLatin1Char('\''));
  if (s.contains(QLatin1Char(',')) || s.contains(QLatin1Char('"')) ||
      s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')))
    s = QLatin1Char('"') + s.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
  return s;
}

void Row(QString& out, const QStringList& cells) {
  out += cells.join(QLatin1Char(','));
  out += QLatin1String("\r\n");
}

void DeviceRows(QString& out, const Report& r) {
  Row(out, {"device", "units", "from", "to", "readings", "expected", "completeness_percent", "min",
            "max", "mean", "mkt", "time_in_alarm_min", "excursions"});
  // The period bounds are formatted once and repeated on every device row.
  const QString from = MomentText(r.from.toMSecsSinceEpoch());
  const QString to = MomentText(r.to.toMSecsSinceEpoch());
  for (const DeviceSummary& d : r.devices) {
    // Min, max and mean stay blank for a device without readings, because the summary leaves them
    // meaningless then.
    const bool any = d.readings > 0;
    Row(out, {Cell(d.name), Cell(d.units), from, to, QString::number(d.readings),
              QString::number(d.expected), PercentText(d.completeness),
              any ? NumberText(d.min) : QString(), any ? NumberText(d.max) : QString(),
              any ? NumberText(d.mean) : QString(), d.mkt ? NumberText(*d.mkt) : QString(),
              MinutesText(d.alarmMs), QString::number(d.excursions.size())});
  }
}

void ExcursionRows(QString& out, const Report& r) {
  Row(out, {"device", "kind", "start", "end", "duration_min", "peak", "began_before",
            "lasts_beyond", "acknowledged_by", "acknowledged_at", "comment"});
  for (const DeviceSummary& d : r.devices)
    for (const Excursion& e : d.excursions) {
      // A missing acknowledgement becomes an empty one, so actor and comment come out blank and
      // its invalid time leaves acknowledged_at blank.
      const Acknowledgement a = e.ack.value_or(Acknowledgement{});
      Row(out,
          {Cell(d.name), KindText(e.kind), MomentText(e.startMs), MomentText(e.endMs),
           MinutesText(e.endMs - e.startMs), NumberText(e.peak), e.beganBefore ? "yes" : "no",
           e.lastsBeyond ? "yes" : "no", Cell(a.actor),
           a.at.isValid() ? MomentText(a.at.toMSecsSinceEpoch()) : QString(), Cell(a.comment)});
    }
}

}  // namespace

QString MomentText(qint64 ms) {
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss t"));
}
QString NumberText(double v) {
  return QString::number(v, 'f', 2);
}
QString MinutesText(qint64 ms) {
  // For example, 5,430,000 ms divided by 60,000 gives "90.5".
  return QString::number(double(ms) / 60000.0, 'f', 1);
}
QString PercentText(double share) {
  // A share of 0.986 gives "98.6".
  return QString::number(share * 100.0, 'f', 1);
}
QString KindText(Excursion::Kind k) {
  return k == Excursion::Kind::kHigh ? QStringLiteral("high") : QStringLiteral("low");
}

QByteArray ReportCsv(const Report& report) {
  QString out;
  DeviceRows(out, report);
  out += QLatin1String("\r\n");
  ExcursionRows(out, report);
  return out.toUtf8();
}

}  // namespace reports::report
