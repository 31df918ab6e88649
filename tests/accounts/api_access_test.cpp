// Who may do what through the API, decided by the API layer alone (no sockets): sign-in,
// the session cookie and its CSRF value, tokens, roles, the origin and plain-HTTP rules,
// throttling on an injected clock, the one-time setup, and sessions across a restart.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "accounts/Accounts.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/ApiService.h"

namespace {

// Two injected clocks. The tests move seconds to age sessions and ms to pass the sign-in waits,
// starting at fixed values so each run is repeatable.
struct Clocks {
  qint64 seconds = 1'800'000'000;
  qint64 ms = 0;
};

class Api : public ::testing::Test {
 protected:
  // The inner scope closes the setup connection before the service opens the same database file.
  void SetUp() override {
    {
      storage::Connection db(QStringLiteral("setup"), Path());
      storage::SetUpSchema(db);
      accounts::SetUpAccountTables(db);
      accounts::AccountStore store(db);
      // Add returns an error text, empty on success, so an account that cannot be made stops the
      // test here.
      ASSERT_EQ(store.Add("ada", accounts::Role::kAdmin, "admin password 1").toStdString(), "");
      ASSERT_EQ(store.Add("otto", accounts::Role::kOperator, "operator pass 1").toStdString(), "");
      ASSERT_EQ(store.Add("vera", accounts::Role::kViewer, "viewer password").toStdString(), "");
    }
    Restart();
  }
  QString Path() const { return dir.filePath("Climora.db"); }
  // Builds a fresh service on the same database file and the same clocks. A test calls it again to
  // check what outlives the in-memory state, such as sessions.
  void Restart() {
    web::ApiSetup s;
    s.dbPath = Path();
    s.clock = [this] { return clocks.seconds; };
    s.monotonicMs = [this] { return clocks.ms; };
    s.log = [this](const QString& line) { log << line; };
    s.audit = [this](const web::ApiAuditEvent& e) { audit << e.actor + ": " + e.action; };
    api = std::make_unique<web::ApiService>(std::move(s));
  }

  // Every request defaults to a loopback peer over plain HTTP with a fixed host header.
  // Same-origin cases set an origin that matches this host.
  web::HttpRequest Req(const char* method, const char* path, const QByteArray& body = {}) {
    web::HttpRequest r;
    r.method = method;
    r.path = QString::fromLatin1(path);
    r.body = body;
    r.peer = QStringLiteral("127.0.0.1");
    r.loopback = true;
    r.headers["host"] = "logger.local:8080";
    return r;
  }
  static QByteArray Login(const char* user, const char* password) {
    return QJsonDocument(QJsonObject{{"user", user}, {"password", password}}).toJson();
  }
  // Handle gives an optional reply. Every API path used here must answer, and a missing reply
  // fails the test while returning an empty reply so the test can go on.
  web::HttpReply Do(const web::HttpRequest& r) {
    const std::optional<web::HttpReply> reply = api->Handle(r);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(web::HttpReply{});
  }
  static QJsonObject Doc(const web::HttpReply& r) {
    return QJsonDocument::fromJson(r.body).object();
  }
  static QByteArray HeaderOf(const web::HttpReply& r, const char* name) {
    for (const auto& [n, v] : r.headers)
      if (n == name) return v;
    return {};
  }
  // Signs in: the cookie value and the CSRF value.
  std::pair<QByteArray, QByteArray> SignIn(const char* user, const char* password) {
    const web::HttpReply r = Do(Req("POST", "/api/v1/login", Login(user, password)));
    EXPECT_EQ(r.status, 200) << r.body.toStdString();
    const QByteArray cookie = HeaderOf(r, "Set-Cookie");
    const QByteArray value =
        cookie.mid(cookie.indexOf('=') + 1, cookie.indexOf(';') - cookie.indexOf('=') - 1);
    return {value, Doc(r).value("csrf").toString().toLatin1()};
  }
  // Another cookie is placed before the session cookie, so the service must pick its own cookie by
  // name. Passing csrf false leaves out the header, as a plain read does.
  web::HttpRequest WithSession(web::HttpRequest r, const std::pair<QByteArray, QByteArray>& s,
                               bool csrf = true) {
    r.headers["cookie"] = "theme=dark; climora_session=" + s.first;
    if (csrf) r.headers["x-csrf-token"] = s.second;
    return r;
  }

  QTemporaryDir dir;
  Clocks clocks;
  QStringList log, audit;
  std::unique_ptr<web::ApiService> api;
};

TEST_F(Api, SignInSetsAGuardedCookieAndAnswersWhoIsIn) {
  const web::HttpReply r = Do(Req("POST", "/api/v1/login", Login("ada", "admin password 1")));
  ASSERT_EQ(r.status, 200);
  const QByteArray cookie = HeaderOf(r, "Set-Cookie");
  EXPECT_TRUE(cookie.startsWith("climora_session=")) << cookie.toStdString();
  for (const char* flag : {"; HttpOnly", "; SameSite=Strict", "; Path=/"})
    EXPECT_TRUE(cookie.contains(flag)) << flag;
  EXPECT_FALSE(cookie.contains("Secure")) << "plain HTTP on loopback";
  // 43 characters, because 32 random bytes in unpadded base64url take ceil(256 / 6) = 43
  // characters.
  EXPECT_EQ(cookie.indexOf(';') - cookie.indexOf('=') - 1, 43) << "256 bits, base64url";
  EXPECT_EQ(Doc(r).value("role").toString(), "admin");

  web::HttpRequest https = Req("POST", "/api/v1/login", Login("ada", "admin password 1"));
  https.secure = true;
  EXPECT_TRUE(HeaderOf(Do(https), "Set-Cookie").contains("; Secure"));

  const auto s = SignIn("vera", "viewer password");
  // This GET is sent without the CSRF header and still succeeds: only changing requests need it.
  const web::HttpReply me = Do(WithSession(Req("GET", "/api/v1/me"), s, false));
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Doc(me).value("user").toString(), "vera");
  EXPECT_TRUE(audit.contains("ada: session.sign_in"));
}

TEST_F(Api, RefusalsAsATable) {
  const auto admin = SignIn("ada", "admin password 1");
  const auto viewer = SignIn("vera", "viewer password");
  auto foreign = WithSession(Req("POST", "/api/v1/tokens", R"({"label":"x"})"), admin);
  foreign.headers["origin"] = "http://evil.example";
  auto sameOrigin = WithSession(Req("POST", "/api/v1/tokens", R"({"label":"x"})"), admin);
  sameOrigin.headers["origin"] = "http://logger.local:8080";
  auto remotePlain = Req("POST", "/api/v1/login", Login("ada", "admin password 1"));
  remotePlain.loopback = false;
  remotePlain.peer = "192.0.2.7";
  auto badCookie = Req("GET", "/api/v1/me");
  badCookie.headers["cookie"] = "climora_session=forged";
  const struct {
    const char* name;
    web::HttpRequest request;
    int status;
  } cases[] = {
      {"wrong password", Req("POST", "/api/v1/login", Login("ada", "wrong password")), 401},
      {"unknown user", Req("POST", "/api/v1/login", Login("nobody", "wrong password")), 401},
      {"body not JSON", Req("POST", "/api/v1/login", "user=ada"), 400},
      {"no session", Req("GET", "/api/v1/me"), 401},
      {"forged session", badCookie, 401},
      {"change without CSRF",
       WithSession(Req("POST", "/api/v1/tokens", R"({"label":"x"})"), admin, false), 403},
      {"change with another session's CSRF",
       WithSession(Req("POST", "/api/v1/tokens", R"({"label":"x"})"), {admin.first, viewer.second}),
       403},
      {"foreign origin", foreign, 403},
      {"same origin", sameOrigin, 201},
      {"viewer manages tokens", WithSession(Req("GET", "/api/v1/tokens"), viewer), 403},
      {"viewer lists accounts", WithSession(Req("GET", "/api/v1/accounts"), viewer), 403},
      {"admin lists accounts", WithSession(Req("GET", "/api/v1/accounts"), admin), 200},
      {"plain HTTP from another machine", remotePlain, 403},
      {"unknown resource", WithSession(Req("GET", "/api/v1/nothing"), admin), 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const web::HttpReply r = Do(c.request);
    EXPECT_EQ(r.status, c.status) << r.body.toStdString();
    // Wrong password and unknown user must give the same text, so a refusal does not tell which
    // one was wrong.
    if (c.status == 401 && c.request.path.endsWith("login")) {
      EXPECT_EQ(Doc(r).value("error").toString(), "Wrong user name or password.");
    }
  }
}

TEST_F(Api, TokensWorkUntilRevokedAndAreStoredHashed) {
  const auto admin = SignIn("ada", "admin password 1");
  const web::HttpReply made =
      Do(WithSession(Req("POST", "/api/v1/tokens", R"({"label":"backup script"})"), admin));
  ASSERT_EQ(made.status, 201);
  const QByteArray token = Doc(made).value("token").toString().toLatin1();
  const int id = Doc(made).value("id").toInt();
  auto byToken = Req("GET", "/api/v1/me");
  byToken.headers["authorization"] = "Bearer " + token;
  EXPECT_EQ(Do(byToken).status, 200);
  auto change = Req("POST", "/api/v1/tokens", R"({"label":"second"})");
  change.headers["authorization"] = "Bearer " + token;
  EXPECT_EQ(Do(change).status, 201) << "a token needs no CSRF value";
  {
    storage::Connection db(QStringLiteral("look"), Path());
    // Counts rows whose hash column holds the raw token. Zero shows the token text is not kept as
    // given.
    storage::Statement s(db, "select count(*) from api_token where token_hash = :Pt;");
    s.BindText("Pt", QString::fromLatin1(token));
    ASSERT_TRUE(s.Next());
    EXPECT_EQ(s.Int(0), 0) << "the token itself is never stored";
  }
  const QByteArray path = "/api/v1/tokens/" + QByteArray::number(id);
  EXPECT_EQ(Do(WithSession(Req("DELETE", path.constData()), admin)).status, 200);
  // The same bearer request that worked before is refused once the token's id has been deleted.
  EXPECT_EQ(Do(byToken).status, 401);
  EXPECT_TRUE(audit.contains("ada: token.make"));
  EXPECT_TRUE(audit.contains("ada: token.use"));
  EXPECT_TRUE(audit.contains("ada: token.revoke"));
}

// Five failures are free; then each attempt waits 1 s, doubling, for the name and the address.
TEST_F(Api, FailedSignInsAreThrottled) {
  auto attempt = [&](const char* user, const char* password, const char* peer = "127.0.0.1") {
    auto r = Req("POST", "/api/v1/login", Login(user, password));
    r.peer = peer;
    return Do(r).status;
  };
  // Five wrong passwords are each answered 401 with no wait.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("otto", "wrong guess"), 401) << i;
  EXPECT_EQ(attempt("otto", "operator pass 1"), 429) << "even the right password waits";
  clocks.ms += 1000;
  // One second later the first wait has passed. This sixth failure doubles the wait to 2 s.
  EXPECT_EQ(attempt("otto", "wrong guess"), 401);
  clocks.ms += 1000;
  EXPECT_EQ(attempt("otto", "operator pass 1"), 429) << "the wait has doubled to 2 s";
  clocks.ms += 1000;
  // By now 2 s have passed since the last failure, so a correct sign-in from another loopback
  // address succeeds.
  EXPECT_EQ(attempt("otto", "operator pass 1", "127.0.0.2"), 200);
  EXPECT_TRUE(log.filter("sign-in refused for \"otto\"").size() >= 2);
  // Sixteen minutes later a different account signs in normally.
  clocks.ms += 16 * 60 * 1000;
  EXPECT_EQ(attempt("vera", "viewer password"), 200);
}

TEST_F(Api, SessionsEndWhenIdleAndSurviveARestart) {
  const auto s = SignIn("vera", "viewer password");
  Restart();
  EXPECT_EQ(Do(WithSession(Req("GET", "/api/v1/me"), s)).status, 200);
  // One use just before the idle limit restarts the idle time, so the same cookie stays valid.
  clocks.seconds += accounts::SessionStore::kIdleSeconds - 10;
  EXPECT_EQ(Do(WithSession(Req("GET", "/api/v1/me"), s)).status, 200) << "used: idle time restarts";
  // Passing the idle limit with no use ends the session.
  clocks.seconds += accounts::SessionStore::kIdleSeconds + 1;
  EXPECT_EQ(Do(WithSession(Req("GET", "/api/v1/me"), s)).status, 401);
  const auto t = SignIn("vera", "viewer password");
  // After logout the same cookie and CSRF value are refused, even with the clock unchanged.
  EXPECT_EQ(Do(WithSession(Req("POST", "/api/v1/logout"), t)).status, 200);
  EXPECT_EQ(Do(WithSession(Req("GET", "/api/v1/me"), t)).status, 401);
}

TEST(ApiSetup, TheSetupLinkMakesTheFirstAdminOnceAndNeverAgain) {
  QTemporaryDir dir;
  web::ApiSetup s;
  s.dbPath = dir.filePath("Climora.db");
  s.monotonicMs = [] { return qint64(0); };
  web::ApiService api(std::move(s));
  // The setup token works once and only while no account exists. The last call in this test uses a
  // new token and is still refused.
  api.SetSetupToken("setup-token-1");
  auto setup = [&](const char* token, const char* user) {
    web::HttpRequest r;
    r.method = "POST";
    r.path = "/api/v1/setup";
    r.loopback = true;
    r.body = QJsonDocument(
                 QJsonObject{{"token", token}, {"user", user}, {"password", "a long password"}})
                 .toJson();
    return api.Handle(r)->status;
  };
  EXPECT_EQ(setup("wrong", "eve"), 403);
  EXPECT_EQ(setup("setup-token-1", "ada"), 201);
  EXPECT_EQ(setup("setup-token-1", "eve"), 403) << "used once";
  api.SetSetupToken("setup-token-2");
  EXPECT_EQ(setup("setup-token-2", "eve"), 403) << "an account exists";
  storage::Connection db(QStringLiteral("look"), dir.filePath("Climora.db"));
  EXPECT_EQ(accounts::AccountStore(db).Count(), 1);
  EXPECT_EQ(accounts::AccountStore(db).Find("ada")->role, accounts::Role::kAdmin);
}

// GateRead gives an empty optional to let the read through, and a reply to refuse it. The read
// document needs no CSRF value once sign-in is required.
TEST_F(Api, ReadDocumentsNeedASignInOnlyWhenAsked) {
  web::HttpRequest values = Req("GET", "/values.cgi");
  EXPECT_FALSE(api->GateRead(values)) << "open by default";
  api->SetReadLogin(true);
  EXPECT_EQ(api->GateRead(values)->status, 401);
  const auto s = SignIn("vera", "viewer password");
  EXPECT_FALSE(api->GateRead(WithSession(values, s, false)));
}

}  // namespace
