/*
 * Builds period reports on request. Handle validates the range, the device ids and the format,
 * then fills a ReportRequest that includes the save interval read from the INI file on every call.
 * Csv loads the report from the database in process. Pdf runs the external helper, and the Running
 * counter holds the number of PDFs being made to kMaxPdfAtOnce. Both hand their bytes to Download,
 * which names the file after the range.
 */
#include "service/ApiReports.h"

#include <QDateTime>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "reports/ReportCsv.h"
#include "reports/ReportData.h"
#include "service/ReportPdfRunner.h"
#include "storage/Database.h"
#include "storage/LocalTime.h"
#include "web/ApiReplies.h"

namespace {

// daysTo counts whole days, so a span of 400 days and some hours still passes, while 401 days is
// refused.
constexpr qint64 kLongestPeriodDays = 400;

// "yyyy-MM-dd HH:mm:ss" or "yyyy-MM-dd" (midnight), local time; invalid otherwise.
QDateTime ParseBound(const QByteArray& text) {
  // Unlike ApiDateTime, the T form is not accepted here. A full date-time passes through
  // ValidLocal, and a bare date is combined with midnight through CombineLocal.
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
  // Ids are appended as they are read, so a failing part can leave earlier ids in the vector;
  // Handle refuses the request in that case anyway.
  for (const QByteArray& part : text.split(',')) {
    if (part.trimmed().isEmpty()) continue;
    bool ok = false;
    const long long id = part.trimmed().toLongLong(&ok);
    if (!ok || id <= 0) return false;
    ids.push_back(id);
  }
  return true;
}

// Returns the raw value without trimming. ParseBound and ParseIds trim for themselves, but format
// is compared exactly as sent.
QByteArray Query(const web::HttpRequest& r, const char* name) {
  const auto it = r.query.find(QByteArray(name));
  return it == r.query.end() ? QByteArray() : it->second;
}

// The file name holds both ends as yyyyMMdd-HHmm and the given suffix, so two reports of the same
// range share a name.
web::HttpReply Download(QByteArray body, const char* type, const QDateTime& from,
                        const QDateTime& to, const char* suffix) {
  web::HttpReply reply;
  reply.body = std::move(body);
  reply.contentType = type;
  const QString name =
      QStringLiteral("climora-report-%1-%2.%3")
          .arg(from.toString(QStringLiteral("yyyyMMdd-HHmm")),
               to.toString(QStringLiteral("yyyyMMdd-HHmm")), QLatin1String(suffix));
  reply.headers.push_back(
      {"Content-Disposition", "attachment; filename=\"" + name.toLatin1() + "\""});
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

// Counts a PDF in progress for as long as it lives.
struct Running {
  // The count is raised in the constructor and lowered in the destructor, so every return path of
  // Pdf releases its slot.
  std::atomic<int>& count;
  explicit Running(std::atomic<int>& c) : count(c) { ++count; }
  ~Running() { --count; }
};

}  // namespace

ApiReports::ApiReports(QString dbPath, QString iniPath, QString programDir,
                       const std::atomic<bool>* closing)
    : dbPath_(std::move(dbPath)),
      iniPath_(std::move(iniPath)),
      programDir_(std::move(programDir)),
      closing_(closing) {}

bool ApiReports::Owns(const QString& path) const {
  return path == QLatin1String("/api/v1/reports");
}

web::HttpReply ApiReports::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  // The method is checked before the role here, so a wrong method gets 405 even from a caller
  // without viewer rights.
  if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("only GET"));
  if (auto refused = web::RequireRole(who, accounts::Role::kViewer)) return *refused;
  const QDateTime from = ParseBound(Query(r, "from")), to = ParseBound(Query(r, "to"));
  if (!from.isValid()) return web::FieldError("from", "a date-time yyyy-MM-dd HH:mm:ss");
  if (!to.isValid()) return web::FieldError("to", "a date-time yyyy-MM-dd HH:mm:ss");
  // Equal ends are refused here, while the records and deletion ranges allow them.
  if (from >= to) return web::FieldError("to", "the end must come after the start");
  if (from.daysTo(to) > kLongestPeriodDays)
    return web::FieldError("to", QStringLiteral("at most %1 days").arg(kLongestPeriodDays));
  std::vector<long long> ids;
  if (!ParseIds(Query(r, "devices"), ids))
    return web::FieldError("devices", "device ids separated by commas");
  const QByteArray format = Query(r, "format");
  if (!format.isEmpty() && format != "csv" && format != "pdf")
    return web::FieldError("format", "csv or pdf");
  reports::report::ReportRequest request;
  request.dbPath = dbPath_;
  request.from = from;
  request.to = to;
  request.devices = ids;
  request.saveIntervalSeconds = SystemSettings::Read(IniFile(iniPath_)).saveInterval;
  // An absent format means CSV.
  return format == "pdf" ? Pdf(request) : Csv(request);
}

web::HttpReply ApiReports::Csv(const reports::report::ReportRequest& q) {
  try {
    storage::Connection db(QStringLiteral("ApiReports"), dbPath_);
    const auto report =
        reports::report::LoadReport(db, q.from, q.to, q.devices, q.saveIntervalSeconds);
    return Download(reports::report::ReportCsv(report), "text/csv; charset=utf-8", q.from, q.to,
                    "csv");
  } catch (const storage::DbError& e) {
    return web::ErrorReply(500, e.message());
  }
}

web::HttpReply ApiReports::Pdf(const reports::report::ReportRequest& q) {
  const QString helper = reportpdf::FindHelper(programDir_, IniFile(iniPath_));
  if (helper.isEmpty()) return web::ErrorReply(501, QLatin1String(reportpdf::kHelperMissing));
  Running running(running_);
  // The count includes this request. With two PDFs running, a third raises it to 3, exceeds
  // kMaxPdfAtOnce and is answered 503 with Retry-After 30; its Running then lowers the count back
  // to 2.
  if (running_.load() > kMaxPdfAtOnce) {
    web::HttpReply busy = web::ErrorReply(503, QStringLiteral("other PDF reports are being made; "
                                                              "try again in a minute"));
    busy.headers.push_back({"Retry-After", "30"});
    return busy;
  }
  const reportpdf::PdfResult made =
      reportpdf::MakePdf(helper, q, reportpdf::kHelperBound, closing_);
  // An empty result is taken as failure, and the helper's error text is appended to the message.
  if (made.pdf.isEmpty())
    return web::ErrorReply(500, QStringLiteral("the PDF could not be made: ") + made.error);
  return Download(made.pdf, "application/pdf", q.from, q.to, "pdf");
}
