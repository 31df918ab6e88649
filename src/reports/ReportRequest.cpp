/*
 * Converts a ReportRequest to the helper's command line and back. Arguments writes each field as a
 * "--name value" pair and leaves out devices and title when they are empty. FromArguments collects
 * the pairs with Pairs, then Take checks and fills the fields in a fixed order. Take stops at the
 * first problem and returns its message.
 */
#include "reports/ReportRequest.h"

#include <map>

namespace reports::report {

namespace {

QString IdsText(const std::vector<long long>& ids) {
  QStringList parts;
  for (long long id : ids) parts << QString::number(id);
  return parts.join(QLatin1Char(','));
}

bool ParseIds(const QString& text, std::vector<long long>& ids) {
  // SkipEmptyParts makes an empty or absent --devices give no ids, which means every device;
  // "1,,2" gives 1 and 2.
  for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const long long id = part.toLongLong(&ok);
    // A single non-number or non-positive id rejects the whole list.
    if (!ok || id <= 0) return false;
    ids.push_back(id);
  }
  return true;
}

std::optional<QDateTime> Moment(const QString& text) {
  bool ok = false;
  // Only a whole number of milliseconds is accepted. The moment is built from epoch milliseconds,
  // so a repeated local hour cannot make it ambiguous.
  const qint64 ms = text.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return QDateTime::fromMSecsSinceEpoch(ms);
}

// Reads every "--name value" pair; false (and error set) for an unknown or lone name.
bool Pairs(const QStringList& args, std::map<QString, QString>& out, QString& error) {
  static const QStringList kNames{"--db",       "--from",  "--to", "--devices",
                                  "--interval", "--title", "--out"};
  // The loop steps two at a time, so names must sit at even positions; a value is taken as it is,
  // even when it starts with "--".
  for (qsizetype i = 0; i < args.size(); i += 2) {
    if (!kNames.contains(args[i]) || i + 1 >= args.size()) {
      error = QStringLiteral("unknown or incomplete argument \"%1\"").arg(args[i]);
      return false;
    }
    // mid(2) strips the leading "--"; a name given twice keeps its last value.
    out[args[i].mid(2)] = args[i + 1];
  }
  return true;
}

}  // namespace

QStringList ReportRequest::Arguments() const {
  QStringList a{"--db",   dbPath,
                "--from", QString::number(from.toMSecsSinceEpoch()),
                "--to",   QString::number(to.toMSecsSinceEpoch())};
  if (!devices.empty()) a << "--devices" << IdsText(devices);
  a << "--interval" << QString::number(saveIntervalSeconds);
  if (!title.isEmpty()) a << "--title" << title;
  a << "--out" << outPath;
  return a;
}

std::optional<ReportRequest> ReportRequest::FromArguments(const QStringList& args, QString* error) {
  std::map<QString, QString> v;
  QString why;
  ReportRequest r;
  // Take runs only when every pair was read, and both steps report their problem through why.
  if (Pairs(args, v, why)) why = r.Take(v);
  if (!why.isEmpty()) {
    if (error) *error = why;
    return std::nullopt;
  }
  return r;
}

QString ReportRequest::Take(std::map<QString, QString>& v) {
  // operator[] inserts an empty string for a missing key, so an absent argument reads as empty.
  dbPath = v["db"];
  outPath = v["out"];
  title = v["title"];
  if (dbPath.isEmpty() || outPath.isEmpty()) return QStringLiteral("--db and --out are needed");
  const auto start = Moment(v["from"]), end = Moment(v["to"]);
  // Equal bounds are rejected too, for example from 1000 to 1000.
  if (!start || !end || *start >= *end)
    return QStringLiteral("--from and --to must be milliseconds since 1970, the start first");
  from = *start;
  to = *end;
  if (!ParseIds(v["devices"], devices))
    return QStringLiteral("--devices must be device ids separated by commas");
  bool ok = false;
  // toInt fails on empty text, so --interval is required.
  saveIntervalSeconds = v["interval"].toInt(&ok);
  if (!ok || saveIntervalSeconds <= 0)
    return QStringLiteral("--interval must be the save interval in seconds");
  return {};
}

}  // namespace reports::report
