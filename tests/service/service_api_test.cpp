// The real climorad's sign-in and API from outside, with curl, over plain HTTP on loopback and
// over HTTPS with a certificate of a test authority made here: an admin made at the shell signs
// in, the cookie carries its flags, a change without its CSRF value or from a foreign origin is
// refused, a viewer cannot manage tokens, a token works until it is revoked, and a session
// outlives a restart of the service.
#include <gtest/gtest.h>

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>

#include "service_fixture.h"
#include "sim_process.h"
#include "storage/Database.h"
#include "support/TestUtil.h"
#include "web_tls_support.h"

namespace {

// The daemon's path comes from the build as the CLIMORAD_PATH macro.
const QString kService = QStringLiteral(CLIMORAD_PATH);
// The web files are taken from the Web folder next to the daemon binary.
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

// One curl response, split into its status code, headers and body.
struct Curl {
  int status = 0;
  QByteArray body;
  QByteArray headers;
};

// The parameter chooses the transport: false runs a test over plain HTTP, true over HTTPS.
class ServiceApi : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
    port = FreePort();
    QByteArray tls;
    // Over HTTPS, the server certificate signed by the fixture's CA goes into the data folder. The
    // CA certificate goes next to the cookie jar, where curl's --cacert finds it.
    if (Secure()) {
      const tlstest::Pem server = tlstest::MakeServer(ca, 2);
      tlstest::WriteText(folder.dir.filePath("server.crt"), server.cert);
      tlstest::WriteText(folder.dir.filePath("server.key"), server.key);
      tlstest::WriteText(cookies.filePath("ca.crt"), ca.cert);
      tls = "TLS=1\nTLS_CERT=server.crt\nTLS_KEY=server.key\n";
    }
    // Writes an ini with a single simulated device A on the simulator's modbus-tcp port. The TLS
    // lines are appended after [WS], so they belong to that section.
    folder.Write({SimDevice("A", 0, sim.port("modbus-tcp"), 1)},
                 QStringLiteral("[PC]\nPAUSE_INTERVAL=2\nSAVE_INTERVAL=3\nCOMM_TIMEOUT=1\n[WS]\n"
                                "PORT=%1\n")
                         .arg(port)
                         .toLatin1() +
                     tls);
    // Both accounts are made through the daemon's CLI before the service starts.
    AddUser("ada", "admin", "admin password 1");
    AddUser("vera", "viewer", "viewer password");
    Start();
  }
  void AddUser(const char* name, const char* role, const char* password) {
    QProcess p;
    p.start(kService, {"--data-dir", folder.path(), "user", "add", name, "--role", role});
    // The password goes in on stdin; closing the channel ends the input so the command can finish.
    p.write(QByteArray(password) + "\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  void Start() {
    // Replacing svc starts a new process on the same data folder; the restart in the first test
    // depends on this.
    svc = std::make_unique<Program>(kService,
                                    QStringList{"--data-dir", folder.path(), "--web-dir", kWeb});
    ASSERT_TRUE(svc->WaitForLine("web server on port", 10000)) << svc->Log().toStdString();
  }
  // curl with the cookie jar of this test; extra: further arguments.
  Curl Call(const QString& method, const QString& path, const QByteArray& body = {},
            const QStringList& extra = {}) {
    // -D - writes the headers to stdout ahead of the body, and using the same jar for -b and -c
    // carries the session cookie from one call to the next.
    QStringList args{
        "-sS",  "--max-time",
        "10",   "-D",
        "-",    "-X",
        method, "-b",
        jar(),  "-c",
        jar(),  QStringLiteral("%1://127.0.0.1:%2%3").arg(Scheme()).arg(port).arg(path)};
    if (Secure()) args << "--cacert" << cookies.filePath("ca.crt");
    if (!body.isEmpty())
      args << "-H"
           << "Content-Type: application/json"
           << "--data-binary" << body;
    args << extra;
    QProcess p;
    p.start("curl", args);
    // The wait is longer than curl's own 10 s limit, so curl gives up first.
    p.waitForFinished(20000);
    if (p.exitCode() != 0)
      ADD_FAILURE() << "curl " << p.exitCode() << " " << args.join(" ").toStdString() << ": "
                    << p.readAllStandardError().toStdString();
    const QByteArray out = p.readAllStandardOutput();
    // The headers end at the first blank line. The status is read from characters 9 to 11, e.g.
    // "HTTP/1.1 401 Unauthorized" gives 401.
    const qsizetype split = out.indexOf("\r\n\r\n");
    Curl c;
    c.headers = out.left(split);
    c.body = out.mid(split + 4);
    c.status = out.mid(9, 3).toInt();
    return c;
  }
  QString jar() const { return cookies.filePath("jar"); }
  static bool Secure() { return GetParam(); }
  static QString Scheme() { return Secure() ? QStringLiteral("https") : QStringLiteral("http"); }
  static QJsonObject Doc(const Curl& c) { return QJsonDocument::fromJson(c.body).object(); }

  // A new CA is made for each test, before SetUp runs.
  tlstest::Pem ca = tlstest::MakeCa("Climora test CA");
  SimProcess sim;
  int port = 0;
  DataFolder folder;
  // The temporary folder holds the cookie jar and the CA certificate for curl.
  QTemporaryDir cookies;
  std::unique_ptr<Program> svc;
};

TEST_P(ServiceApi, SignInCsrfOriginRolesTokensAndARestart) {
  // Without a session, /me answers 401.
  EXPECT_EQ(Call("GET", "/api/v1/me").status, 401);
  Curl in = Call("POST", "/api/v1/login", R"({"user":"ada","password":"admin password 1"})");
  ASSERT_EQ(in.status, 200) << in.body.toStdString();
  // Takes the headers from Set-Cookie onward, so the flag checks look at the cookie and what
  // follows it.
  const QByteArray cookie = in.headers.mid(in.headers.indexOf("Set-Cookie:"));
  EXPECT_TRUE(cookie.contains("HttpOnly") && cookie.contains("SameSite=Strict") &&
              cookie.contains("Path=/"))
      << in.headers.toStdString();
  // The Secure flag is expected exactly when the run uses HTTPS.
  EXPECT_EQ(cookie.contains("Secure"), Secure()) << in.headers.toStdString();
  const QString csrf = Doc(in).value("csrf").toString();
  const QString withCsrf = "X-CSRF-Token: " + csrf;

  EXPECT_EQ(Call("POST", "/api/v1/tokens", R"({"label":"x"})").status, 403) << "no CSRF value";
  // Even with the right CSRF value, an Origin other than the server's is refused.
  EXPECT_EQ(Call("POST", "/api/v1/tokens", R"({"label":"x"})",
                 {"-H", withCsrf, "-H", "Origin: " + Scheme() + "://evil.example"})
                .status,
            403);
  const Curl made = Call("POST", "/api/v1/tokens", R"({"label":"script"})", {"-H", withCsrf});
  ASSERT_EQ(made.status, 201) << made.body.toStdString();
  const QString bearer = "Authorization: Bearer " + Doc(made).value("token").toString();
  // The daemon's log must not contain the new token's value.
  EXPECT_FALSE(svc->Log().contains(Doc(made).value("token").toString())) << "never logged";

  // Restart: the admin's session goes on, and so does the token.
  int code = -1;
  qint64 ms = 0;
  // Sends SIGTERM and waits up to 5 s for the daemon to exit; the exit code and time it reports
  // are not checked here.
  ASSERT_TRUE(svc->SignalAndWait(SIGTERM, 5000, &code, &ms));
  // The restarted service reads the same folder, and curl keeps the same jar, so the old cookie is
  // sent again.
  Start();
  const Curl me = Call("GET", "/api/v1/me");
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Doc(me).value("user").toString(), "ada");
  QTemporaryDir none;
  // The jar path in an empty temporary folder makes curl send no cookie, so only the bearer token
  // signs the call in.
  EXPECT_EQ(Call("GET", "/api/v1/me", {}, {"-b", none.filePath("x"), "-H", bearer}).status, 200);
  const QString revoke = QStringLiteral("/api/v1/tokens/%1").arg(Doc(made).value("id").toInt());
  // Revoking needs the session's CSRF value; afterwards the same bearer token gets 401.
  EXPECT_EQ(Call("DELETE", revoke, {}, {"-H", withCsrf}).status, 200);
  EXPECT_EQ(Call("GET", "/api/v1/me", {}, {"-b", none.filePath("x"), "-H", bearer}).status, 401);

  // A viewer reads, but may not manage tokens.
  QFile::remove(jar());
  Curl viewer = Call("POST", "/api/v1/login", R"({"user":"vera","password":"viewer password"})");
  ASSERT_EQ(viewer.status, 200);
  EXPECT_EQ(Call("GET", "/api/v1/tokens").status, 403);
  EXPECT_EQ(Call("POST", "/api/v1/login", R"({"user":"vera","password":"wrong one"})").status, 401);
  // The failed sign-in is logged with the user's name.
  EXPECT_TRUE(svc->WaitForLine("sign-in failed for \"vera\" from ", 3000))
      << svc->Log().toStdString();
  EXPECT_FALSE(svc->Log().contains("wrong one")) << "a password never reaches the log";

  // Every change above is in the trail, from the shell and the web, and the chain holds.
  EXPECT_EQ(folder.Int("select count(distinct face || ' ' || action) from audit_trail where "
                       "(face = 'cli' and action = 'account.add') or (face = 'web' and action in "
                       "('session.sign_in', 'session.sign_in_failed', 'token.make', 'token.use', "
                       "'token.revoke'));"),
            6)
      << svc->Log().toStdString();
  QProcess verify;
  // The CLI's "audit verify" exits 0 when the trail's chain holds.
  verify.start(kService, {"--data-dir", folder.path(), "audit", "verify"});
  ASSERT_TRUE(verify.waitForFinished(20000));
  EXPECT_EQ(verify.exitCode(), 0) << verify.readAllStandardOutput().toStdString()
                                  << verify.readAllStandardError().toStdString();
}

// The period report as CSV for any signed-in caller; refusals name the field. (The PDF form:
// service_report_pdf_test.)
TEST_P(ServiceApi, ReportsAsCsvForAViewer) {
  const QString today = QDate::currentDate().toString("yyyy-MM-dd");
  const QString tomorrow = QDate::currentDate().addDays(1).toString("yyyy-MM-dd");
  const QString url = "/api/v1/reports?from=" + today + "&to=" + tomorrow;
  // Reports need a signed-in caller.
  EXPECT_EQ(Call("GET", url).status, 401);
  ASSERT_EQ(Call("POST", "/api/v1/login", R"({"user":"vera","password":"viewer password"})").status,
            200);
  const Curl csv = Call("GET", url + "&format=csv");
  ASSERT_EQ(csv.status, 200) << csv.body.toStdString();
  EXPECT_TRUE(csv.headers.contains("Content-Type: text/csv; charset=utf-8"))
      << csv.headers.toStdString();
  EXPECT_TRUE(csv.headers.contains("Content-Disposition: attachment; filename=\"climora-report-"))
      << csv.headers.toStdString();
  const QList<QByteArray> lines = csv.body.split('\n');
  ASSERT_GE(lines.size(), 4) << csv.body.toStdString();
  EXPECT_TRUE(lines[0].startsWith("device,units,from,to,readings,expected,completeness_percent,"));
  EXPECT_TRUE(lines[1].startsWith("A,")) << lines[1].toStdString();
  // The day's length is taken from the real dates, so a day with a clock change is counted right.
  // A normal day has 86400 s, which gives 28800 expected readings at one save every 3 s.
  const qint64 day = QDateTime(QDate::currentDate(), QTime(0, 0))
                         .secsTo(QDateTime(QDate::currentDate().addDays(1), QTime(0, 0)));
  EXPECT_EQ(lines[1].split(',').value(5), QByteArray::number(day / 3)) << "saves every 3 s";
  // Lines end in CRLF, so the blank line after the single device row is just "\r".
  EXPECT_EQ(lines[2], "\r");

  struct Refusal {
    QString query;
    const char* field;
  } refusals[] = {{"from=" + tomorrow + "&to=" + today, "to"},
                  {"from=yesterday&to=" + today, "from"},
                  {"from=" + today + "&to=" + tomorrow + "&devices=1,x", "devices"},
                  {"from=" + today + "&to=" + tomorrow + "&format=xml", "format"}};
  for (const Refusal& r : refusals) {
    const Curl c = Call("GET", "/api/v1/reports?" + r.query);
    EXPECT_EQ(c.status, 422) << r.query.toStdString();
    EXPECT_EQ(Doc(c).value("field").toString(), r.field) << r.query.toStdString();
  }
}

// An alarm of the running service is acknowledged through the API: a viewer sees it but is
// refused, an admin acknowledges it with a comment, the list then shows who, and the audit
// trail has it.
TEST_P(ServiceApi, AnAlarmIsAcknowledgedThroughTheApi) {
  int code = -1;
  qint64 ms = 0;
  // The service is stopped before its database is edited directly.
  ASSERT_TRUE(svc->SignalAndWait(SIGTERM, 5000, &code, &ms));
  {
    storage::Connection db("limits", folder.db());  // every reading of A is now a high alarm
    // Applies to every sensor row, so any reading of A counts as a high alarm.
    db.Exec("update sensor set alarm_high = '1', alarm_low = '0', hysteresis = '0';");
  }
  Start();
  ASSERT_EQ(Call("POST", "/api/v1/login", R"({"user":"vera","password":"viewer password"})").status,
            200);
  QJsonObject alarm;
  // Polls up to 20 s for the first open alarm and keeps it.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QJsonArray open = Doc(Call("GET", "/api/v1/alarms")).value("alarms").toArray();
        if (!open.isEmpty()) alarm = open[0].toObject();
        return !open.isEmpty();
      },
      20000))
      << svc->Log().toStdString();
  EXPECT_EQ(alarm.value("kind").toString(), "high");
  EXPECT_FALSE(alarm.value("acknowledged").toBool());
  const QString ack =
      QStringLiteral("/api/v1/alarms/%1/ack").arg(alarm.value("record").toInteger());
  // The viewer's CSRF value comes from /me, so the refusal below is about the role, not about
  // CSRF.
  Curl viewer = Call("GET", "/api/v1/me");
  EXPECT_EQ(Call("POST", ack, R"({"comment":"x"})",
                 {"-H", "X-CSRF-Token: " + Doc(viewer).value("csrf").toString()})
                .status,
            403);

  // Signing in as ada replaces vera's cookie in the jar.
  const Curl in = Call("POST", "/api/v1/login", R"({"user":"ada","password":"admin password 1"})");
  const Curl done = Call("POST", ack, R"({"comment":"door closed"})",
                         {"-H", "X-CSRF-Token: " + Doc(in).value("csrf").toString()});
  ASSERT_EQ(done.status, 200) << done.body.toStdString();
  // The first listed alarm now carries who acknowledged it and the comment.
  const QJsonObject taken =
      Doc(Call("GET", "/api/v1/alarms")).value("alarms").toArray()[0].toObject();
  EXPECT_EQ(taken.value("ack").toObject().value("by").toString(), "ada");
  EXPECT_EQ(taken.value("ack").toObject().value("comment").toString(), "door closed");
  storage::Connection db("check", folder.db());
  storage::Statement trail(db, "select actor from audit_trail where action = 'alarm.acknowledge';");
  // Only the first trail row for the acknowledgement is checked.
  ASSERT_TRUE(trail.Next());
  EXPECT_EQ(trail.Text(0).toStdString(), "ada");
}

// Runs each test twice, naming the runs "http" and "https".
INSTANTIATE_TEST_SUITE_P(Schemes, ServiceApi, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

}  // namespace
