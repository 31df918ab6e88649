/*
 * Serves account changes and the audit trail to admins. ApiAccountChanges parses the body, then,
 * under its lock, opens a uniquely named database connection for the request. It validates every
 * field before changing anything and reports each change that succeeds to its context's audit
 * hook. ApiAuditTrail reads the newest audit rows in a time window and returns them oldest first,
 * with stored JSON texts turned back into JSON values.
 */
#include "service/ApiAudit.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <atomic>

#include "accounts/Audit.h"
#include "service/ApiRecords.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace {

const QString kAccounts = QStringLiteral("/api/v1/accounts");

QString ConnectionName(const char* what) {
  // The counter is shared by every prefix, so names run on across kinds, e.g. ApiAccounts0, then
  // ApiAudit1.
  static std::atomic<int> serial{0};
  return QStringLiteral("%1%2").arg(QLatin1String(what)).arg(serial++);
}

const QString kRoles = QStringLiteral("One of: viewer, operator, admin.");

// Whether an enabled admin other than name is left.
bool OtherAdmin(const accounts::AccountStore& store, const QString& name) {
  for (const accounts::Account& a : store.List())
    if (a.role == accounts::Role::kAdmin && !a.disabled &&
        a.name.compare(name, Qt::CaseInsensitive))
      return true;
  return false;
}

QJsonObject AccountJson(const accounts::Account& a) {
  return {{"user", a.name},
          {"role", accounts::RoleText(a.role)},
          {"created", a.created},
          {"last_sign_in", a.lastSignIn},
          {"disabled", a.disabled}};
}

}  // namespace

bool ApiAccountChanges::Owns(const QString& path) const {
  // Owns the list path and every path below it.
  return path == kAccounts || path.startsWith(kAccounts + '/');
}

web::HttpReply ApiAccountChanges::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  // Only admins reach either method: POST adds an account on the list path, and PUT changes one on
  // a user path.
  if (auto refusal = web::RequireRole(who, accounts::Role::kAdmin)) return *refusal;
  const bool list = r.path == kAccounts;
  if ((list && r.method != "POST") || (!list && r.method != "PUT"))
    return web::ErrorReply(405, QStringLiteral("Method not allowed."));
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  // The body is parsed before the lock, so only the database work is serialized.
  std::lock_guard<std::mutex> g(lock_);
  try {
    // The user name is everything after "/api/v1/accounts/", e.g. "/api/v1/accounts/ops" gives
    // "ops".
    return list ? Add(*body, who.account.name)
                : Change(r.path.mid(kAccounts.size() + 1), *body, who.account.name);
  } catch (const storage::DbError& e) {
    return web::ErrorReply(503, e.message());
  }
}

web::HttpReply ApiAccountChanges::Add(const QJsonObject& body, const QString& actor) {
  storage::Connection db(ConnectionName("ApiAccounts"), dbPath_);
  accounts::AccountStore store(db);
  const QString name = body.value(QLatin1String("user")).toString();
  const QString password = body.value(QLatin1String("password")).toString();
  const auto role = accounts::RoleFromText(body.value(QLatin1String("role")).toString());
  // Checks run in the order name, existing user, role, password, so the first failing field is the
  // one reported; an existing name gets 409 rather than a field error.
  if (const QString bad = accounts::CheckName(name); !bad.isEmpty())
    return web::FieldError(QStringLiteral("user"), bad);
  if (store.Find(name))
    return web::JsonReply(
        409,
        {{"field", "user"}, {"message", QStringLiteral("There is a user %1 already.").arg(name)}});
  if (!role) return web::FieldError(QStringLiteral("role"), kRoles);
  if (const QString bad = accounts::CheckPassword(password); !bad.isEmpty())
    return web::FieldError(QStringLiteral("password"), bad);
  if (const QString err = store.Add(name, *role, password); !err.isEmpty())
    return web::FieldError(QStringLiteral("user"), err);
  // Only the role goes into the audit, never the password.
  Audit(actor, QStringLiteral("account.add"), name, {{"role", accounts::RoleText(*role)}});
  return web::JsonReply(201, AccountJson(*store.Find(name)));
}

// Every member is checked before anything changes; the last enabled admin stays one.
web::HttpReply ApiAccountChanges::Change(const QString& name, const QJsonObject& body,
                                         const QString& actor) {
  storage::Connection db(ConnectionName("ApiAccounts"), dbPath_);
  accounts::AccountStore store(db);
  const std::optional<accounts::Account> a = store.Find(name);
  if (!a) return web::ErrorReply(404, QStringLiteral("There is no user %1.").arg(name));
  const QJsonValue roleValue = body.value(QLatin1String("role"));
  const QJsonValue disabledValue = body.value(QLatin1String("disabled"));
  const QJsonValue passwordValue = body.value(QLatin1String("password"));
  // An absent role keeps the current one; a role text that is not known fails.
  const auto role =
      roleValue.isUndefined() ? a->role : accounts::RoleFromText(roleValue.toString());
  if (!role) return web::FieldError(QStringLiteral("role"), kRoles);
  if (!disabledValue.isUndefined() && !disabledValue.isBool())
    return web::FieldError(QStringLiteral("disabled"), QStringLiteral("true or false."));
  const bool disabled = disabledValue.isUndefined() ? a->disabled : disabledValue.toBool();
  if (!passwordValue.isUndefined())
    if (const QString bad = accounts::CheckPassword(passwordValue.toString()); !bad.isEmpty())
      return web::FieldError(QStringLiteral("password"), bad);
  // True when an enabled admin would stop being one, by losing the role or being disabled. For
  // example, disabling the only enabled admin is refused, while a disabled admin's role change is
  // not checked.
  const bool stopsAdmin = a->role == accounts::Role::kAdmin && !a->disabled &&
                          (*role != accounts::Role::kAdmin || disabled);
  if (stopsAdmin && !OtherAdmin(store, a->name))
    return web::FieldError(disabled ? QStringLiteral("disabled") : QStringLiteral("role"),
                           QStringLiteral("The last admin stays an enabled admin."));
  QString err;
  // Changes apply in the order role, disabled, password. Each is audited when it succeeds, and the
  // first error skips the rest while earlier changes stay.
  if (*role != a->role && (err = store.SetRole(a->name, *role)).isEmpty())
    Audit(actor, QStringLiteral("account.role"), a->name, {{"role", accounts::RoleText(*role)}});
  if (err.isEmpty() && disabled != a->disabled &&
      (err = store.SetDisabled(a->name, disabled)).isEmpty())
    Audit(actor, disabled ? QStringLiteral("account.disable") : QStringLiteral("account.enable"),
          a->name);
  // The audit records only that the password changed, not the password itself.
  if (err.isEmpty() && !passwordValue.isUndefined() &&
      (err = store.SetPassword(a->name, passwordValue.toString())).isEmpty())
    Audit(actor, QStringLiteral("account.password"), a->name,
          {{"password", QLatin1String(accounts::kChanged)}});
  if (!err.isEmpty()) return web::ErrorReply(503, err);
  return web::JsonReply(200, AccountJson(*store.Find(a->name)));
}

void ApiAccountChanges::Audit(const QString& actor, const QString& action, const QString& name,
                              const QJsonObject& after) {
  // Nothing is recorded when the context has no audit hook.
  if (ctx_.audit) ctx_.audit({actor, action, QStringLiteral("account ") + name, after});
}

bool ApiAuditTrail::Owns(const QString& path) const {
  return path == QLatin1String("/api/v1/audit");
}

web::HttpReply ApiAuditTrail::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (auto refusal = web::RequireRole(who, accounts::Role::kAdmin)) return *refusal;
  if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("Method not allowed."));
  const auto arg = [&](const char* n) {
    const auto it = r.query.find(QByteArray(n));
    return it == r.query.end() ? QByteArray() : it->second;
  };
  const QDateTime from = ApiDateTime(arg("from")), to = ApiDateTime(arg("to"));
  // An absent bound leaves that end open; a bound that is given but unreadable is refused.
  if (!arg("from").isEmpty() && !from.isValid())
    return web::FieldError(QStringLiteral("from"),
                           QStringLiteral("A date and time as yyyy-MM-dd HH:mm:ss."));
  if (!arg("to").isEmpty() && !to.isValid())
    return web::FieldError(QStringLiteral("to"),
                           QStringLiteral("A date and time as yyyy-MM-dd HH:mm:ss."));
  QJsonArray rows;
  try {
    storage::Connection db(ConnectionName("ApiAudit"), dbPath_);
    accounts::SetUpAuditTrail(db);
    storage::Statement s(db,
                         "select id, dt, actor, face, action, object, before_json, after_json from "
                         "audit_trail where dt >= :Pfrom and dt <= :Pto order by id desc limit "
                         ":Plimit;");
    // dt is compared as text, and an empty lower bound sorts below every value.
    s.BindText("Pfrom", from.isValid() ? storage::FormatDateTime(from) : QString());
    // "9" sorts after any value starting with a lower digit. A given end is widened by 999 ms, so
    // records later in that final second still count.
    s.BindText("Pto",
               to.isValid() ? storage::FormatDateTime(to.addMSecs(999)) : QStringLiteral("9"));
    // Rows come newest first, up to kMaxAuditRows, and prepend below puts them back in
    // oldest-first order, so the reply holds the newest rows in time order.
    s.BindInt("Plimit", kMaxAuditRows);
    while (s.Next()) {
      const auto json = [&](int i) {
        const QString t = s.Text(i);
        const QJsonDocument d = QJsonDocument::fromJson(t.toUtf8());
        // An empty column becomes null; a stored object or array is returned as JSON, and any
        // other text as it is.
        if (t.isEmpty()) return QJsonValue();
        return d.isObject()  ? QJsonValue(d.object())
               : d.isArray() ? QJsonValue(d.array())
                             : QJsonValue(t);
      };
      // dt is cut to 19 characters, the length of yyyy-MM-dd HH:mm:ss.
      rows.prepend(QJsonObject{{"id", s.Int(0)},
                               {"dt", s.Text(1).left(19)},
                               {"actor", s.Text(2)},
                               {"face", s.Text(3)},
                               {"action", s.Text(4)},
                               {"object", s.Text(5)},
                               {"before", json(6)},
                               {"after", json(7)}});
    }
  } catch (const storage::DbError& e) {
    return web::ErrorReply(503, e.message());
  }
  return web::JsonReply(200, {{"rows", rows}});
}
