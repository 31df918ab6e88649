/*
 * Serves the admin-only record deletion. Handle checks, in this order, the role, the method, a
 * JSON body, the range (through ReadRange) and the confirm flag, then deletes under the core's
 * device list lock. Every attempt that reaches the database produces an audit entry, whether it
 * succeeds or fails. The entry holds the range, the count of deleted rows and any error text, and
 * it is written before the reply is chosen.
 */
#include "service/ApiMaintenance.h"

#include <QMutexLocker>

#include "accounts/AuditWriter.h"
#include "core/LoggerCore.h"
#include "reports/RecordCleanup.h"
#include "service/ApiRecords.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace {

// The index of the chosen word (0 for day up to 3 for year) is the age passed to AutoCutoff, so
// the order of this list matters.
const QStringList kAges{"day", "week", "month", "year"};

struct Range {
  bool interval = true;
  QDateTime from, to;  // interval
  QDateTime before;    // older than
};

// When older_than is present it wins and from/to are ignored: {"older_than": "week"} gives index
// 1, and before is computed from today's date. Otherwise from is parsed as the first occurrence of
// a repeated clock-change hour and to as the second. The check only refuses to before from, so
// equal ends pass.
std::optional<web::HttpReply> ReadRange(const QJsonObject& body, Range& r) {
  if (body.contains(QLatin1String("older_than"))) {
    const int age = int(kAges.indexOf(body.value(QLatin1String("older_than")).toString()));
    if (age < 0)
      return web::FieldError(QStringLiteral("older_than"),
                             QStringLiteral("One of: %1.").arg(kAges.join(", ")));
    r.interval = false;
    r.before = reports::cleanup::AutoCutoff(QDate::currentDate(), age);
    return std::nullopt;
  }
  const QString form = QStringLiteral("A date and time as yyyy-MM-dd HH:mm:ss.");
  r.from = ApiDateTime(body.value(QLatin1String("from")).toString().toUtf8());
  r.to = ApiDateTime(body.value(QLatin1String("to")).toString().toUtf8(),
                     storage::Occurrence::kSecond);
  if (!r.from.isValid()) return web::FieldError(QStringLiteral("from"), form);
  if (!r.to.isValid()) return web::FieldError(QStringLiteral("to"), form);
  if (r.to < r.from)
    return web::FieldError(QStringLiteral("to"), QStringLiteral("The end lies before the start."));
  return std::nullopt;
}

}  // namespace

bool ApiMaintenance::Owns(const QString& path) const {
  return path == QLatin1String("/api/v1/maintenance/delete");
}

web::HttpReply ApiMaintenance::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (auto refusal = web::RequireRole(who, accounts::Role::kAdmin)) return *refusal;
  if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Method not allowed."));
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  Range range;
  if (auto refusal = ReadRange(*body, range)) return *refusal;
  if (body->value(QLatin1String("confirm")) != QJsonValue(true))
    return web::FieldError(QStringLiteral("confirm"),
                           QStringLiteral("Deleting records needs \"confirm\": true."));
  // Stays 0 when the deletion returns an error or throws, because Changes() is read only after a
  // run with an empty why; the audit entry then records 0 rows with the error text.
  long long rows = 0;
  try {
    storage::Connection db(QStringLiteral("ApiMaintenance"), deps_.dbPath);
    // Held for the whole deletion, so it cannot overlap anything else that takes the core's device
    // list lock.
    QMutexLocker lock(&deps_.core.DeviceListLock());
    why = range.interval ? reports::cleanup::DeleteInterval(db, range.from, range.to)
                         : reports::cleanup::DeleteBefore(db, range.before);
    rows = why.isEmpty() ? db.Changes() : 0;
  } catch (const storage::DbError& e) {
    why = e.message();
  }
  const accounts::AuditEntry e =
      accounts::RecordsDeletedEntry(who.account.name, QLatin1String(accounts::kFaceWeb),
                                    QLatin1String(accounts::kActionRecordsDelete),
                                    range.interval ? accounts::TimeRange(range.from, range.to)
                                                   : accounts::TimeBefore(range.before),
                                    rows, why);
  // The audit comes before the error check below, so failed deletions reach the trail as well.
  // Without an audit callback in the context nothing is recorded, and the reply is unchanged.
  if (ctx_.audit) ctx_.audit({e.actor, e.action, e.object, e.after.toObject()});
  if (!why.isEmpty()) return web::ErrorReply(503, why);
  return web::JsonReply(200, {{"deleted", rows}});
}
