#include "service/ApiReports.h"

#include <QDateTime>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "reports/ReportCsv.h"
#include "reports/ReportData.h"
#include "storage/Database.h"
#include "storage/LocalTime.h"
#include "web/ApiReplies.h"

namespace {

constexpr qint64 kLongestPeriodDays = 400;

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" (midnight), local time; invalid otherwise.
QDateTime ParseBound(const QByteArray& text) {
  const QString s = QString::fromUtf8(text).trimmed();
  QDateTime t = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!t.isValid()) {
    const QDate d = QDate::fromString(s, QStringLiteral("yyyy-MM-dd"));
    if (d.isValid()) return storage::CombineLocal(d, QTime(0, 0));
    return {};
  }
  return storage::ValidLocal(t);
}

// "1,2,3" into ids; false when a part is not a positive whole number.
bool ParseIds(const QByteArray& text, std::vector<long long>& ids) {
  for (const QByteArray& part : text.split(',')) {
    if (part.trimmed().isEmpty()) continue;
    bool ok = false;
    const long long id = part.trimmed().toLongLong(&ok);
    if (!ok || id <= 0) return false;
    ids.push_back(id);
  }
  return true;
}

QByteArray Query(const web::HttpRequest& r, const char* name) {
  const auto it = r.query.find(QByteArray(name));
  return it == r.query.end() ? QByteArray() : it->second;
}

}  // namespace

ApiReports::ApiReports(QString dbPath, QString iniPath)
    : dbPath_(std::move(dbPath)), iniPath_(std::move(iniPath)) {}

bool ApiReports::Owns(const QString& path) const {
  return path == QLatin1String("/api/v1/reports");
}

web::HttpReply ApiReports::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("only GET"));
  if (auto refused = web::RequireRole(who, accounts::Role::kViewer)) return *refused;
  const QDateTime from = ParseBound(Query(r, "from")), to = ParseBound(Query(r, "to"));
  if (!from.isValid()) return web::FieldError("from", "a date-time yyyy-MM-dd HH:mm:ss");
  if (!to.isValid()) return web::FieldError("to", "a date-time yyyy-MM-dd HH:mm:ss");
  if (from >= to) return web::FieldError("to", "the end must come after the start");
  if (from.daysTo(to) > kLongestPeriodDays)
    return web::FieldError("to", QStringLiteral("at most %1 days").arg(kLongestPeriodDays));
  std::vector<long long> ids;
  if (!ParseIds(Query(r, "devices"), ids))
    return web::FieldError("devices", "device ids separated by commas");
  const QByteArray format = Query(r, "format");
  if (format == "pdf")
    return web::FieldError("format",
                           "the service makes CSV reports; PDF reports come from the desktop "
                           "program (Reports menu) and by scheduled mail");
  if (!format.isEmpty() && format != "csv") return web::FieldError("format", "csv or pdf");
  try {
    const int interval = SystemSettings::Read(IniFile(iniPath_)).saveInterval;
    storage::Connection db(QStringLiteral("ApiReports"), dbPath_);
    web::HttpReply reply;
    reply.body =
        reports::report::ReportCsv(reports::report::LoadReport(db, from, to, ids, interval));
    reply.contentType = "text/csv; charset=utf-8";
    const QString name = QStringLiteral("climora-report-%1-%2.csv")
                             .arg(from.toString(QStringLiteral("yyyyMMdd-HHmm")),
                                  to.toString(QStringLiteral("yyyyMMdd-HHmm")));
    reply.headers.push_back(
        {"Content-Disposition", "attachment; filename=\"" + name.toLatin1() + "\""});
    reply.headers.push_back({"Cache-Control", "no-store"});
    return reply;
  } catch (const storage::DbError& e) {
    return web::ErrorReply(500, e.message());
  }
}
