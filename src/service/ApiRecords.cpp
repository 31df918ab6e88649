/*
 * Answers the records query. ReadAsk turns the query string into an Ask holding the range, the
 * device ids, a kind index and a format index. Handle runs the history statement on a connection
 * of its own, capped by a record limit chosen from the format. Json, Csv or Xlsx then render the
 * resulting table, and Csv and Xlsx both go out through Attachment as uncached downloads.
 * ApiDateTime is the shared parser for range ends and is also used by the maintenance deletion.
 */
#include "service/ApiRecords.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <atomic>

#include "reports/ExportCells.h"
#include "reports/History.h"
#include "reports/ResultTable.h"
#include "reports/XlsxExport.h"
#include "storage/LocalTime.h"
#include "web/ApiReplies.h"

namespace {

namespace history = reports::history;

// kKinds and kKindTypes are parallel: the index of the kind word picks the history statement type,
// so both lists must keep the same order and length.
const QStringList kKinds{"all", "alarms", "errors", "periodic"};
const int kKindTypes[] = {history::kAllRecords, history::kOverLimit, history::kCommErrors,
                          history::kPeriodic};
const QStringList kFormats{"json", "csv", "xlsx"};

// kind and format are indexes into kKinds and kFormats. The default 0 means all and json, which is
// what an absent parameter leaves.
struct Ask {
  QDateTime from, to;
  std::vector<long long> devices;
  int kind = 0;
  int format = 0;
};

QByteArray Arg(const web::HttpRequest& r, const char* name) {
  const auto it = r.query.find(QByteArray(name));
  return it == r.query.end() ? QByteArray() : it->second.trimmed();
}

std::optional<web::HttpReply> ReadAsk(const web::HttpRequest& r, Ask& a) {
  a.from = ApiDateTime(Arg(r, "from"));
  a.to = ApiDateTime(Arg(r, "to"), storage::Occurrence::kSecond);
  const QString form = QStringLiteral("A date and time as yyyy-MM-dd HH:mm:ss.");
  if (!a.from.isValid()) return web::FieldError(QStringLiteral("from"), form);
  if (!a.to.isValid()) return web::FieldError(QStringLiteral("to"), form);
  if (a.to < a.from)
    return web::FieldError(QStringLiteral("to"), QStringLiteral("The end lies before the start."));
  // Empty parts are skipped, so " 1,,2 " gives {1, 2}, and an absent devices parameter gives an
  // empty list, which selects every device. Zero, negative or non-numeric ids refuse the whole
  // request.
  for (const QByteArray& part : Arg(r, "devices").split(',')) {
    if (part.trimmed().isEmpty()) continue;
    bool ok = false;
    const long long id = part.trimmed().toLongLong(&ok);
    if (!ok || id <= 0)
      return web::FieldError(QStringLiteral("devices"),
                             QStringLiteral("Device ids separated by commas, as 1,2."));
    a.devices.push_back(id);
  }
  const QByteArray kind = Arg(r, "kind"), format = Arg(r, "format");
  a.kind = kind.isEmpty() ? 0 : int(kKinds.indexOf(QString::fromUtf8(kind)));
  if (a.kind < 0)
    return web::FieldError(QStringLiteral("kind"),
                           QStringLiteral("One of: all, alarms, errors, periodic."));
  a.format = format.isEmpty() ? 0 : int(kFormats.indexOf(QString::fromUtf8(format)));
  if (a.format < 0)
    return web::FieldError(QStringLiteral("format"), QStringLiteral("One of: json, csv, xlsx."));
  return std::nullopt;
}

// Rows without a valid time get an empty text rather than a formatted invalid date.
QString TimeText(const reports::ResultRow& r) {
  return r.timeValid ? r.time.Local().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString();
}

// Each record carries both the status text and its raw number as code. The device's name, id and
// units come from the table's device entry that the row points to.
web::HttpReply Json(const reports::ResultTable& t) {
  QJsonArray rows;
  for (int i = 0; i < t.RecordCount(); ++i) {
    const reports::ResultRow& r = t.Row(i);
    const reports::ResultDevice& d = t.Device(r.device);
    rows.append(QJsonObject{{"dt", TimeText(r)},
                            {"device", d.name},
                            {"id", d.id},
                            {"value", r.value},
                            {"status", history::StatusText(r.status)},
                            {"code", r.status},
                            {"units", d.units}});
  }
  return web::JsonReply(200, {{"records", rows}});
}

// Quotes a cell only when it holds a quote, comma, CR or LF, and doubles any inner quotes: a"b
// becomes "a""b". Other text passes unchanged as UTF-8.
QByteArray CsvCell(const QString& text) {
  QByteArray b = text.toUtf8();
  if (b.contains('"') || b.contains(',') || b.contains('\n') || b.contains('\r'))
    b = '"' + b.replace("\"", "\"\"") + '"';
  return b;
}

// The filename is placed between quotes without escaping; both callers pass names built from fixed
// text and a formatted date.
web::HttpReply Attachment(QByteArray body, const char* type, const QString& name) {
  web::HttpReply reply;
  reply.contentType = type;
  reply.body = std::move(body);
  reply.headers.push_back({"Content-Disposition", "attachment; filename=\"" + name.toUtf8() + '"'});
  reply.headers.push_back({"Cache-Control", "no-store"});
  return reply;
}

// One line a record: the time as stored, the device's id and name, the value with a point,
// the unit, the status code and its text.
web::HttpReply Csv(const reports::ResultTable& t, const QString& name) {
  // Lines end in CR LF, and the reserve of about 80 bytes per record only spares repeated buffer
  // growth. The value is written with up to 15 significant digits, so 21.5 stays 21.5.
  QByteArray out = "dt,id,device,value,units,code,status\r\n";
  out.reserve(qsizetype(t.RecordCount()) * 80);
  for (int i = 0; i < t.RecordCount(); ++i) {
    const reports::ResultRow& r = t.Row(i);
    const reports::ResultDevice& d = t.Device(r.device);
    out += TimeText(r).toUtf8() + ',' + QByteArray::number(d.id) + ',' + CsvCell(d.name) + ',' +
           QByteArray::number(r.value, 'g', 15) + ',' + CsvCell(d.units) + ',' +
           QByteArray::number(r.status) + ',' + CsvCell(history::StatusText(r.status)) + "\r\n";
  }
  return Attachment(std::move(out), "text/csv; charset=utf-8", name + ".csv");
}

// Writes the workbook with the history export into a temporary directory and reads it back whole
// into the reply. The directory and the file are removed when dir goes out of scope on return.
// Kind 3 gets its own title; the other kinds take theirs from RecordTypeNames.
web::HttpReply Xlsx(const reports::ResultTable& t, const Ask& a, const QString& name) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("records.xlsx"));
  const reports::WorkbookHead head{
      a.kind == 3 ? QStringLiteral("Periodic records") : history::RecordTypeNames().value(a.kind),
      a.from.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
      a.to.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
  if (!dir.isValid() || reports::ExportRows(path, head, t) != reports::ExportOutcome::kSaved)
    return web::ErrorReply(503, QStringLiteral("The workbook cannot be written just now."));
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    return web::ErrorReply(503, QStringLiteral("The workbook cannot be read just now."));
  return Attachment(f.readAll(),
                    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
                    name + ".xlsx");
}

}  // namespace

// Tries "yyyy-MM-dd HH:mm:ss" first, then the same with a T between date and time, then a bare
// date at 00:00, after trimming surrounding spaces. A parsed value goes through CombineLocal with
// which, choosing the occurrence inside a repeated hour. Unparseable text returns an invalid
// QDateTime.
QDateTime ApiDateTime(const QByteArray& text, storage::Occurrence which) {
  const QString t = QString::fromUtf8(text).trimmed();
  QDateTime d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  if (!d.isValid()) d = QDateTime::fromString(t, QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
  if (!d.isValid()) d = QDateTime(QDate::fromString(t, QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
  return d.isValid() ? storage::CombineLocal(d.date(), d.time(), which) : QDateTime();
}

bool ApiRecords::Owns(const QString& path) const {
  return path == QLatin1String("/api/v1/records");
}

web::HttpReply ApiRecords::Handle(const web::HttpRequest& r, const web::ApiCaller&) {
  if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("Method not allowed."));
  Ask a;
  if (auto refusal = ReadAsk(r, a)) return *refusal;
  // Gives each request its own connection name (ApiRecords0, ApiRecords1 and so on), so
  // simultaneous requests never share a name. The atomic keeps the counter consistent across
  // threads.
  static std::atomic<int> serial{0};
  reports::ResultTable table;
  QString err;
  try {
    storage::Connection db(QStringLiteral("ApiRecords%1").arg(serial++), dbPath_);
    // JSON is capped at kMaxJsonRecords, and CSV and xlsx at kMaxFileRecords.
    err = history::RunStatement(db, history::StatementForDevices(kKindTypes[a.kind], a.devices),
                                a.from, a.to, table,
                                a.format == 0 ? kMaxJsonRecords : kMaxFileRecords);
  } catch (const storage::DbError& e) {
    err = e.message();
  }
  // A message beginning "The query found" with no rows loaded is the too-many-records refusal. It
  // is answered as a field error on to, so the caller can shorten the range. Every other error
  // becomes a 503.
  if (!err.isEmpty() && table.RecordCount() == 0 &&
      err.startsWith(QLatin1String("The query found")))
    return web::FieldError(QStringLiteral("to"), err);
  if (!err.isEmpty()) return web::ErrorReply(503, err);
  const QString name = QStringLiteral("climora-records-%1").arg(a.from.toString("yyyyMMdd-HHmmss"));
  if (a.format == 1) return Csv(table, name);
  if (a.format == 2) return Xlsx(table, a, name);
  return Json(table);
}
