// The API's own resources: signing in and out, the first admin, the caller, tokens, accounts.
#include <QJsonArray>
#include <QJsonDocument>

#include "accounts/Secrets.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace web {

namespace {

// Builds the Set-Cookie value. HttpOnly hides it from page scripts, and SameSite=Strict keeps
// other sites' requests from carrying it. Secure is added only when the request came over HTTPS,
// so the cookie still works over plain HTTP on loopback. ending adds Max-Age=0 so the browser
// drops the cookie at once.
QByteArray SessionCookie(const QString& value, bool secure, bool ending) {
  QByteArray c = QByteArray(ApiService::kCookie) + '=' + value.toLatin1() +
                 "; HttpOnly; SameSite=Strict; Path=/";
  if (secure) c += "; Secure";
  if (ending) c += "; Max-Age=0";
  return c;
}

// The account view shared by Me and Accounts: name, role text, times and the disabled flag.
QJsonObject AccountJsonReply(const accounts::Account& a) {
  return {{QStringLiteral("user"), a.name},
          {QStringLiteral("role"), accounts::RoleText(a.role)},
          {QStringLiteral("created"), a.created},
          {QStringLiteral("last_sign_in"), a.lastSignIn},
          {QStringLiteral("disabled"), a.disabled}};
}

// One text for both an unknown name and a wrong password, so the reply does not tell which one
// failed.
const QString kWrongLogin = QStringLiteral("Wrong user name or password.");

}  // namespace

// The throttle is asked before the password is tried, so a blocked name and address pair costs no
// verification. Each failure is counted against the pair, and a success is reported to the
// throttle.
HttpReply ApiService::Login(const HttpRequest& r) {
  QString why;
  const std::optional<QJsonObject> body = JsonBody(r.body, &why);
  if (!body) return ErrorReply(400, why);
  const QString name = TextMember(*body, "user").value_or(QString());
  const QString password = TextMember(*body, "password").value_or(QString());
  // Only the first 64 characters of the name tried go into the log and the audit trail.
  const QString who = name.left(64);
  // The wait is in milliseconds, and (wait + 999) / 1000 rounds it up to whole seconds: 1500 ms
  // gives 2 in both the log line and Retry-After.
  if (const qint64 wait = throttle_.WaitMs(name, r.peer); wait > 0) {
    Log(QStringLiteral("sign-in refused for \"%1\" from %2: too many failures, %3 s to wait")
            .arg(who, r.peer)
            .arg((wait + 999) / 1000));
    HttpReply reply = ErrorReply(429, QStringLiteral("Too many failed sign-ins; try again later."));
    reply.headers.push_back({"Retry-After", QByteArray::number((wait + 999) / 1000)});
    return reply;
  }
  accounts::AccountStore store(*db_);
  const std::optional<accounts::Account> a = store.Verify(name, password);
  if (!a) {
    throttle_.Failed(name, r.peer);
    Log(QStringLiteral("sign-in failed for \"%1\" from %2").arg(who, r.peer));
    Audit(who, QStringLiteral("session.sign_in_failed"), QStringLiteral("session"),
          {{QStringLiteral("address"), r.peer}});
    return ErrorReply(401, kWrongLogin);
  }
  throttle_.Succeeded(name, r.peer);
  const QString cookie = accounts::SessionStore(*db_, setup_.clock).Create(a->id);
  // An empty cookie means the session could not be stored; the sign-in is then not noted on the
  // account.
  if (cookie.isEmpty()) return ErrorReply(503, QStringLiteral("The session cannot be stored."));
  store.NoteSignIn(a->id);
  Log(QStringLiteral("\"%1\" signed in from %2").arg(a->name, r.peer));
  Audit(a->name, QStringLiteral("session.sign_in"), QStringLiteral("session"),
        {{QStringLiteral("address"), r.peer}});
  // The CSRF value goes in the body because the cookie is HttpOnly. The client sends it back as
  // X-CSRF-Token on requests that change something.
  HttpReply reply =
      JsonReply(200, {{QStringLiteral("user"), a->name},
                      {QStringLiteral("role"), accounts::RoleText(a->role)},
                      {QStringLiteral("csrf"), accounts::SessionStore::CsrfFor(cookie)}});
  reply.headers.push_back({"Set-Cookie", SessionCookie(cookie, r.secure, false)});
  return reply;
}

// A token caller has no session to end, yet still gets an audit entry and the expiring cookie.
HttpReply ApiService::Logout(const HttpRequest& r, const Caller& who) {
  if (who.bySession) accounts::SessionStore(*db_, setup_.clock).End(who.cookie);
  Audit(who.account.name, QStringLiteral("session.sign_out"), QStringLiteral("session"));
  HttpReply reply = JsonReply(200, {{QStringLiteral("signed_out"), true}});
  reply.headers.push_back({"Set-Cookie", SessionCookie({}, r.secure, true)});
  return reply;
}

// The first admin, made once with the token the service logged at its start.
HttpReply ApiService::Setup(const HttpRequest& r) {
  QString why;
  const std::optional<QJsonObject> body = JsonBody(r.body, &why);
  if (!body) return ErrorReply(400, why);
  const QByteArray token = TextMember(*body, "token").value_or(QString()).toLatin1();
  accounts::AccountStore store(*db_);
  // Refused when no token is set, once any account exists, or when the token sent does not match
  // (compared with ConstantTimeEqual).
  if (setupToken_.isEmpty() || store.Count() > 0 ||
      !accounts::ConstantTimeEqual(token, setupToken_.toLatin1())) {
    Log(QStringLiteral("setup refused from %1").arg(r.peer));
    return ErrorReply(403, QStringLiteral("This setup link is not valid (any more)."));
  }
  const QString name = TextMember(*body, "user").value_or(QString());
  const QString err =
      store.Add(name, accounts::Role::kAdmin, TextMember(*body, "password").value_or(QString()));
  // A non-empty text from Add is a refusal and comes back as 422. setupToken_ is then kept, so the
  // same token can be tried again.
  if (!err.isEmpty()) return ErrorReply(422, err);
  setupToken_.clear();  // used: valid no more
  Log(QStringLiteral("the first admin \"%1\" was made from %2").arg(name, r.peer));
  Audit(name, QStringLiteral("account.add"), QStringLiteral("account ") + name,
        {{QStringLiteral("role"), QStringLiteral("admin")}});
  return JsonReply(201, {{QStringLiteral("user"), name}, {QStringLiteral("role"), "admin"}});
}

HttpReply ApiService::Me(const Caller& who) const {
  QJsonObject o = AccountJsonReply(who.account);
  // Only session callers get the csrf value, since only they are checked for it.
  if (who.bySession) o[QStringLiteral("csrf")] = accounts::SessionStore::CsrfFor(who.cookie);
  return JsonReply(200, o);
}

// One handler for the collection and its items: GET lists tokens, POST makes one, and DELETE on
// /api/v1/tokens/<id> revokes one. Any other method, or an id that is not a number, gets 404.
HttpReply ApiService::Tokens(const HttpRequest& r, const Caller& who) {
  accounts::TokenStore tokens(*db_);
  if (r.path == QLatin1String("/api/v1/tokens") && r.method == "GET") {
    QJsonArray list;
    for (const accounts::TokenInfo& t : tokens.List())
      list.append(QJsonObject{{QStringLiteral("id"), t.id},
                              {QStringLiteral("label"), t.label},
                              {QStringLiteral("user"), t.account},
                              {QStringLiteral("created"), t.created},
                              {QStringLiteral("last_used"), t.lastUsed},
                              {QStringLiteral("revoked"), t.revoked}});
    return JsonReply(200, {{QStringLiteral("tokens"), list}});
  }
  if (r.path == QLatin1String("/api/v1/tokens") && r.method == "POST") {
    QString why;
    const std::optional<QJsonObject> body = JsonBody(r.body, &why);
    if (!body) return ErrorReply(400, why);
    const QString label = TextMember(*body, "label").value_or(QString()).trimmed();
    if (label.isEmpty() || label.size() > 100)
      return JsonReply(
          422, {{QStringLiteral("field"), QStringLiteral("label")},
                {QStringLiteral("message"), QStringLiteral("A label of 1 to 100 characters.")}});
    // The token itself appears in this 201 reply and not in List. An empty token means it could
    // not be stored.
    const auto [id, token] = tokens.Make(who.account.id, label);
    if (token.isEmpty()) return ErrorReply(503, QStringLiteral("The token cannot be stored."));
    Audit(who.account.name, QStringLiteral("token.make"), QStringLiteral("token %1").arg(id),
          {{QStringLiteral("label"), label}});
    return JsonReply(201, {{QStringLiteral("id"), id}, {QStringLiteral("token"), token}});
  }
  // The text after the prefix: /api/v1/tokens/12 gives 12, while /api/v1/tokens/x fails toLongLong
  // and gets 404.
  const QString idText = r.path.mid(int(qstrlen("/api/v1/tokens/")));
  bool ok = false;
  const long long id = idText.toLongLong(&ok);
  if (!ok || r.method != "DELETE") return ErrorReply(404, QStringLiteral("No such resource."));
  // An id that Revoke does not accept gets 404 and writes no audit entry.
  if (!tokens.Revoke(id)) return ErrorReply(404, QStringLiteral("No such token."));
  Audit(who.account.name, QStringLiteral("token.revoke"), QStringLiteral("token %1").arg(id));
  return JsonReply(200, {{QStringLiteral("revoked"), id}});
}

// Admin only; Route checks the role before calling this.
HttpReply ApiService::Accounts() const {
  QJsonArray list;
  for (const accounts::Account& a : accounts::AccountStore(*db_).List())
    list.append(AccountJsonReply(a));
  return JsonReply(200, {{QStringLiteral("accounts"), list}});
}

}  // namespace web
