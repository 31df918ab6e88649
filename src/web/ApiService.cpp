/*
 * Takes each /api/v1/ request through the transport and origin checks and then, under lock_,
 * through sign-in, setup, authentication, the CSRF check and the API's own routes. Any other path
 * goes, outside the lock, to the first added resource that owns it. Authentication tries a bearer
 * token first and otherwise the session cookie. A token's use is audited at most once per
 * kTokenUseAuditSeconds, tracked by its SHA-256 digest. GateRead applies the same authentication
 * to the read documents when readLogin_ is on. Database errors raised in the locked part become
 * 503.
 */
#include "web/ApiService.h"

#include <QJsonArray>
#include <QJsonDocument>

#include "accounts/Secrets.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"

namespace web {

namespace {

// The methods that need the CSRF check when the caller signed in by cookie.
bool Changes(const QByteArray& method) {
  return method == "POST" || method == "PUT" || method == "DELETE" || method == "PATCH";
}

// Seconds between two token.use audit entries for the same token.
constexpr qint64 kTokenUseAuditSeconds = 3600;

}  // namespace

// db_ is built from setup_.dbPath, which works because setup_ is declared, and so initialised,
// first. The default clock is put in place afterwards when none was given.
ApiService::ApiService(ApiSetup setup)
    : setup_(std::move(setup)),
      db_(std::make_unique<storage::Connection>(QStringLiteral("ApiConnection"), setup_.dbPath)),
      throttle_(setup_.monotonicMs),
      readLogin_(setup_.readLogin) {
  if (!setup_.clock) setup_.clock = accounts::SystemClock();
  accounts::SetUpAccountTables(*db_);
}

ApiService::~ApiService() = default;

void ApiService::SetSetupToken(const QString& token) {
  std::lock_guard<std::mutex> g(lock_);
  setupToken_ = token;
}

void ApiService::SetReadLogin(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  readLogin_ = on;
}

// Locked because db_ is shared with request handling.
bool ApiService::HasAccounts() {
  std::lock_guard<std::mutex> g(lock_);
  return accounts::AccountStore(*db_).Count() > 0;
}

void ApiService::Log(const QString& line) {
  if (setup_.log) setup_.log(line);
}

void ApiService::Audit(const QString& actor, const QString& action, const QString& object,
                       QJsonObject after) {
  if (setup_.audit) setup_.audit({actor, action, object, std::move(after)});
}

std::optional<ApiService::Caller> ApiService::Authenticate(const HttpRequest& r) {
  const QByteArray bearer = BearerToken(r.Header("authorization"));
  if (!bearer.isEmpty()) {
    std::optional<accounts::Account> a =
        accounts::TokenStore(*db_).Find(QString::fromLatin1(bearer));
    // A bearer header that names no valid token fails outright, with no fallback to the cookie.
    if (!a) return std::nullopt;
    const QString digest = accounts::Sha256Hex(bearer);
    const qint64 now = setup_.clock();
    // operator[] starts a new digest at 0. If told is 1000 and now is 4600, 3600 >= 3600, so the
    // use is audited and told becomes 4600.
    qint64& told = tokenUseTold_[digest];
    if (now - told >= kTokenUseAuditSeconds) {
      told = now;
      Audit(a->name, QStringLiteral("token.use"), QStringLiteral("token"));
    }
    return Caller{*a, false, {}};
  }
  const QString cookie = QString::fromLatin1(CookieValue(r.Header("cookie"), kCookie));
  if (cookie.isEmpty()) return std::nullopt;
  accounts::SessionStore sessions(*db_, setup_.clock);
  std::optional<accounts::Account> a = sessions.Find(cookie);
  if (!a) return std::nullopt;
  return Caller{*a, true, cookie};
}

void ApiService::AddResource(std::unique_ptr<ApiResource> resource) {
  resources_.push_back(std::move(resource));
}

ApiContext ApiService::Context() const {
  return {setup_.audit, setup_.log};
}

std::optional<HttpReply> RequireRole(const ApiCaller& who, accounts::Role role) {
  if (who.account.role >= role) return std::nullopt;
  return ErrorReply(403, QStringLiteral("This needs the role %1.").arg(accounts::RoleText(role)));
}

HttpReply FieldError(const QString& field, const QString& message) {
  return JsonReply(422, {{QStringLiteral("field"), field}, {QStringLiteral("message"), message}});
}

std::optional<HttpReply> ApiService::Handle(const HttpRequest& r) {
  if (!r.path.startsWith(QLatin1String("/api/v1/"))) return std::nullopt;
  // Plain HTTP is let through only from loopback.
  if (!r.secure && !r.loopback)
    return ErrorReply(403, QStringLiteral("Signing in and the API need HTTPS."));
  if (!SameOrigin(r))
    return ErrorReply(403, QStringLiteral("The request comes from another site."));
  std::optional<ApiCaller> caller;
  {
    // HandleOwn sets caller whenever it returns nullopt, so *caller below always has a value.
    std::optional<HttpReply> own = HandleOwn(r, caller);
    if (own) return own;
  }
  // A resource of the face, asked without the API's lock: a slow one holds up no sign-in.
  for (const auto& resource : resources_)
    if (resource->Owns(r.path)) return resource->Handle(r, *caller);
  return ErrorReply(404, QStringLiteral("No such resource."));
}

// Sign-in, setup and the API's own resources; otherwise nullopt with the signed-in caller.
std::optional<HttpReply> ApiService::HandleOwn(const HttpRequest& r,
                                               std::optional<ApiCaller>& caller) {
  // All of the API's own work, the database included, runs under lock_, one request at a time.
  std::lock_guard<std::mutex> g(lock_);
  try {
    if (r.path == QLatin1String("/api/v1/login") && r.method == "POST") return Login(r);
    if (r.path == QLatin1String("/api/v1/setup") && r.method == "POST") return Setup(r);
    // Open to anyone: tells a client whether the first admin still has to be made.
    if (r.path == QLatin1String("/api/v1/setup") && r.method == "GET")
      return JsonReply(200,
                       {{QStringLiteral("needed"), accounts::AccountStore(*db_).Count() == 0}});
    const std::optional<Caller> who = Authenticate(r);
    if (!who) return ErrorReply(401, QStringLiteral("Please sign in."));
    // Only changing methods from cookie callers are checked; token callers skip the check.
    if (Changes(r.method) && who->bySession &&
        !accounts::ConstantTimeEqual(r.Header("x-csrf-token"),
                                     accounts::SessionStore::CsrfFor(who->cookie).toLatin1()))
      return ErrorReply(403, QStringLiteral("The request lacks its X-CSRF-Token."));
    if (std::optional<HttpReply> own = Route(r, *who)) return own;
    caller = ApiCaller{who->account, who->bySession};
    return std::nullopt;
  } catch (const storage::DbError& e) {
    Log(QStringLiteral("API: database error: ") + e.message());
    return ErrorReply(503, QStringLiteral("The database cannot be read just now."));
  }
}

std::optional<HttpReply> ApiService::Route(const HttpRequest& r, const Caller& who) {
  const QString& p = r.path;
  const bool admin = who.account.role >= accounts::Role::kAdmin;
  if (p == QLatin1String("/api/v1/logout") && r.method == "POST") return Logout(r, who);
  if (p == QLatin1String("/api/v1/me") && r.method == "GET") return Me(who);
  const bool tokens =
      p == QLatin1String("/api/v1/tokens") || p.startsWith(QLatin1String("/api/v1/tokens/"));
  // Making and changing accounts is a resource of the face.
  const bool accountList = p == QLatin1String("/api/v1/accounts") && r.method == "GET";
  if (!tokens && !accountList) return std::nullopt;  // a resource of the face, or none
  // Both the token routes and the account list need admin.
  if (!admin) return ErrorReply(403, QStringLiteral("This needs the role admin."));
  if (tokens) return Tokens(r, who);
  return Accounts();
}

// With readLogin_ off everyone may read. Otherwise any valid session or token passes, and a
// database error counts as not signed in and gets 401.
std::optional<HttpReply> ApiService::GateRead(const HttpRequest& r) {
  std::lock_guard<std::mutex> g(lock_);
  if (!readLogin_) return std::nullopt;
  try {
    if (Authenticate(r)) return std::nullopt;
  } catch (const storage::DbError&) {
  }
  HttpReply reply = ErrorReply(401, QStringLiteral("Please sign in."));
  return reply;
}

}  // namespace web
