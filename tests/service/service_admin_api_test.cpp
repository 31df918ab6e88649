// The administration resources of the API against the real climorad, with curl: settings with
// their refusals, roles and CSRF, write-only passwords, the mail and broker tests against real
// peers, the records as JSON, CSV and xlsx against the database's rows, the deletion with and
// without its confirmation, and account changes, all in the audit trail.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include "admin_api_fixture.h"
#include "mqtt/MqttTestPeers.h"
#include "notify/SmtpTestServer.h"
#include "storage/Database.h"
#include "support/TestUtil.h"

namespace {

// Fixture that keeps a single AdminApi for the whole suite, so every test here runs against the
// same service and data folder. Settings, accounts and deleted rows left by one test are still
// there for the next, and the tests below rely on that order.
class AdminApiTest : public ::testing::Test {
 protected:
  // The service is started once, before the first test, and stays up until the last test has run.
  static void SetUpTestSuite() { api = new AdminApi; }
  // Resetting the pointer after the delete means no later access can reach a freed AdminApi.
  static void TearDownTestSuite() {
    delete api;
    api = nullptr;
  }
  // If the shared service never came up, each test stops at once and reports the error AdminApi
  // recorded.
  void SetUp() override { ASSERT_TRUE(api->ok()) << api->error.toStdString(); }
  // Shorthand for a call as "ada", the account that is allowed every request in this file; "olga"
  // and "vera" are refused the changes in the table below.
  static Curl Admin(const QString& method, const QString& path, const QByteArray& body = {}) {
    return api->Call("ada", method, path, body);
  }
  static AdminApi* api;
};
AdminApi* AdminApiTest::api = nullptr;

// One row of the refusal table. The status is the expected answer, and field is checked only when
// that status is 422; otherwise it is left empty.
struct Case {
  const char* user;
  const char* method;
  const char* path;
  const char* body;
  int status;
  const char* field;  // of a 422 refusal
};

TEST_F(AdminApiTest, RefusalsNameTheirFieldAndRolesAndCsrfAreChecked) {
  const Case cases[] = {
      {"ada", "PUT", "/api/v1/settings/system", R"({"pause_interval":0})", 422, "pause_interval"},
      {"ada", "PUT", "/api/v1/settings/system", R"({"comm_timeout":61})", 422, "comm_timeout"},
      {"ada", "PUT", "/api/v1/settings/system", R"({"pause_interval":5,"save_interval":4})", 422,
       "save_interval"},
      {"ada", "PUT", "/api/v1/settings/system", R"({"start_in_tray":"yes"})", 422, "start_in_tray"},
      {"ada", "PUT", "/api/v1/settings/web", R"({"port":70000})", 422, "port"},
      {"ada", "PUT", "/api/v1/settings/web", R"({"bind":"nowhere"})", 422, "bind"},
      {"ada", "PUT", "/api/v1/settings/web", R"({"tls":true,"tls_cert":"a.crt","tls_key":""})", 422,
       "tls_key"},
      {"ada", "PUT", "/api/v1/settings/mail", R"({"option":"sometimes"})", 422, "option"},
      {"ada", "PUT", "/api/v1/settings/mail", R"({"recipients":"nobody here"})", 422, "recipients"},
      {"ada", "PUT", "/api/v1/settings/mail", R"({"option":"immediately","host":""})", 422, "host"},
      {"ada", "PUT", "/api/v1/settings/mail", R"({"port":70000})", 422, "port"},
      {"ada", "PUT", "/api/v1/settings/mail", R"({"tls":"none"})", 422, "tls"},
      {"ada", "PUT", "/api/v1/settings/reports", R"({"weekly":"not an address"})", 422, "weekly"},
      {"ada", "PUT", "/api/v1/settings/reports", R"({"daily":5})", 422, "daily"},
      {"ada", "PUT", "/api/v1/settings/reports", R"({"devices":[999]})", 422, "devices"},
      {"ada", "PUT", "/api/v1/settings/reports", R"({"devices":"1,2"})", 422, "devices"},
      {"ada", "PUT", "/api/v1/settings/mqtt", R"({"topic_prefix":"a/#"})", 422, "topic_prefix"},
      {"ada", "PUT", "/api/v1/settings/mqtt", R"({"client_id":"  "})", 422, "client_id"},
      {"ada", "PUT", "/api/v1/settings/mqtt", R"({"port":0})", 422, "port"},
      {"ada", "PUT", "/api/v1/settings/conditions",
       R"({"conditions":[{"name":"c","events":[{"device_id":999,"alarm":1}]}]})", 422,
       "conditions[0].events"},
      {"ada", "PUT", "/api/v1/settings/conditions",
       R"({"conditions":[{"name":"c","events":[{"device_id":1,"alarm":9}]}]})", 422,
       "conditions[0].events"},
      {"ada", "GET", "/api/v1/records?from=yesterday&to=2030-01-01%2000:00:00", "", 422, "from"},
      {"ada", "GET", "/api/v1/records?from=2030-01-02&to=2030-01-01", "", 422, "to"},
      {"ada", "GET", "/api/v1/records?from=2030-01-01&to=2030-01-02&kind=some", "", 422, "kind"},
      {"ada", "GET", "/api/v1/records?from=2030-01-01&to=2030-01-02&devices=1,x", "", 422,
       "devices"},
      {"ada", "POST", "/api/v1/maintenance/delete", R"({"older_than":"decade","confirm":true})",
       422, "older_than"},
      {"ada", "POST", "/api/v1/accounts",
       R"({"user":"x","role":"boss","password":"long enough 1"})", 422, "role"},
      {"ada", "POST", "/api/v1/accounts", R"({"user":"x","role":"viewer","password":"short"})", 422,
       "password"},
      {"ada", "PUT", "/api/v1/accounts/ada", R"({"role":"viewer"})", 422, "role"},
      {"ada", "GET", "/api/v1/audit?from=soon", "", 422, "from"},
      {"ada", "GET", "/api/v1/settings/nothing", "", 404, ""},
      {"vera", "GET", "/api/v1/settings/system", "", 403, ""},
      {"olga", "PUT", "/api/v1/settings/system", R"({"comm_timeout":2})", 403, ""},
      {"olga", "POST", "/api/v1/settings/mail/test", "{}", 403, ""},
      {"olga", "PUT", "/api/v1/settings/reports", R"({"daily":""})", 403, ""},
      {"vera", "GET", "/api/v1/settings/reports", "", 403, ""},
      {"vera", "POST", "/api/v1/maintenance/delete", R"({"older_than":"year","confirm":true})", 403,
       ""},
      {"olga", "POST", "/api/v1/accounts", R"({"user":"x","role":"viewer","password":"x"})", 403,
       ""},
      {"vera", "GET", "/api/v1/audit", "", 403, ""},
      {"vera", "GET", "/api/v1/records?from=2030-01-01&to=2030-01-02", "", 200, ""},
      {"ada", "GET", "/api/v1/settings/channels", "", 200, ""},
      {"ada", "PUT", "/api/v1/settings/channels/webhook", R"({"enabled":true,"url":"ftp://x"})",
       422, "url"},
      {"ada", "PUT", "/api/v1/settings/channels/telegram",
       R"({"enabled":true,"secret":"1:abc","chat_id":""})", 422, "chat_id"},
      {"ada", "PUT", "/api/v1/settings/channels/ntfy",
       R"({"enabled":true,"url":"https://ntfy.example","priority":6})", 422, "priority"},
      {"ada", "GET", "/api/v1/settings/alarms", "", 200, ""},
      {"ada", "PUT", "/api/v1/settings/alarms", R"({"second_recipients":"not an address"})", 422,
       "second_recipients"},
      {"ada", "PUT", "/api/v1/settings/alarms", R"({"repeat_minutes":1441})", 422,
       "repeat_minutes"},
      {"ada", "GET", "/api/v1/settings/reports", "", 200, ""},
      {"vera", "GET", "/api/v1/settings/channels", "", 403, ""},
  };
  // The ini text is taken before any call, so the end of the test can prove that no refused or
  // forbidden request wrote to it.
  const QString before = api->Ini();
  for (const Case& c : cases) {
    // The 200 rows of the table are GETs, so they cannot disturb the ini comparison at the end.
    const Curl r = api->Call(c.user, c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << c.body << ": "
                                  << r.body.toStdString();
    // Only 422 answers carry a field and a message; 403, 404 and 200 rows are judged by their
    // status alone.
    if (c.status != 422) continue;
    // The field is named as the request path into the body, with an array index where there is
    // one, e.g. "conditions[0].events" for the first condition's event list.
    EXPECT_EQ(r.Doc().value("field").toString(), c.field)
        << c.path << " " << c.body << ": " << r.body.toStdString();
    EXPECT_FALSE(r.Doc().value("message").toString().isEmpty());
  }
  // This compares the whole ini text, so any stray key written by a refusal would show up here.
  EXPECT_EQ(api->Ini(), before) << "a refused change writes nothing";
  // A change without the session's CSRF value is refused before it is looked at.
  const Curl noCsrf =
      api->Call("ada", "PUT", "/api/v1/settings/system", R"({"comm_timeout":2})", false);
  // The same body is accepted later from "ada" with CSRF, so the 403 here comes from the missing
  // CSRF value alone.
  EXPECT_EQ(noCsrf.status, 403) << noCsrf.body.toStdString();
  EXPECT_EQ(api->Ini(), before);
}

TEST_F(AdminApiTest, SettingsAreWrittenAppliedAndAudited) {
  // A pause of 1 with a save interval of 3 passes, unlike the refused pair of 5 and 4 in the table
  // above.
  Curl put = Admin("PUT", "/api/v1/settings/system", R"({"pause_interval":1,"save_interval":3})");
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  EXPECT_EQ(put.Doc().value("save_interval").toInt(), 3);
  // The value lands in the ini under its upper-case key.
  EXPECT_TRUE(api->Ini().contains("SAVE_INTERVAL=3"));
  // The running service logs that it applies the change; WaitForLine waits up to 5 s for that
  // line.
  EXPECT_TRUE(api->svc->WaitForLine("applying a change made in the browser by", 5000));
  // A fresh GET reads the value back, not just the PUT's echo.
  EXPECT_EQ(Admin("GET", "/api/v1/settings/system").Doc().value("save_interval").toInt(), 3);

  // An empty bind is accepted, whereas "nowhere" was refused.
  put = Admin("PUT", "/api/v1/settings/web", R"({"read_login":false,"bind":""})");
  EXPECT_EQ(put.status, 200) << put.body.toStdString();
  // A condition with two events, on devices 1 and 2; alarm codes 2 and 0 are accepted here, while
  // 9 was refused in the table.
  put = Admin("PUT", "/api/v1/settings/conditions",
              R"({"conditions":[{"name":"hot","events":[{"device_id":1,"alarm":2},)"
              R"({"device_id":2,"alarm":0}]}]})");
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  const QJsonArray conditions = put.Doc().value("conditions").toArray();
  ASSERT_EQ(conditions.size(), 1);
  EXPECT_EQ(conditions[0].toObject().value("events").toArray().size(), 2);
  // Conditions are kept in the database table mail_cnd_list, one row per condition, rather than in
  // the ini.
  EXPECT_EQ(api->folder.Int("select count(*) from mail_cnd_list;"), 1);
  // The reload writes what changed into the trail.
  EXPECT_TRUE(WaitUntil(
      [&] {
        // The LIKE pattern matches the ini key name inside the after_json of the trail row.
        return api->folder.Int(
                   "select count(*) from audit_trail where action = "
                   "'settings.change' and after_json like '%SAVE_INTERVAL%';") > 0;
      },
      10000));
}

// The mail server's port and TLS round-trip; the report schedule is stored in [RP], tells when
// mail is missing, and its change is in the trail.
TEST_F(AdminApiTest, MailPortAndReportScheduleAreWrittenAndAudited) {
  // With option "off", an empty host is accepted, unlike "immediately" with an empty host. This
  // leaves no mail server configured for the report check that follows.
  ASSERT_EQ(Admin("PUT", "/api/v1/settings/mail", R"({"option":"off","host":""})").status, 200);
  // The monthly field holds two addresses separated by "; ", and the device list repeats 2.
  Curl put = Admin("PUT", "/api/v1/settings/reports",
                   R"({"daily":"ops@example.org","monthly":"qa@example.org; boss@example.org",)"
                   R"("devices":[2,1,2]})");
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  // Duplicates are dropped and the first-seen order is kept: [2,1,2] becomes [2,1], not a sorted
  // list.
  EXPECT_EQ(put.Doc().value("devices").toArray(), QJsonArray({2, 1}));
  // A report field left out of the first PUT comes back as an empty string.
  EXPECT_EQ(put.Doc().value("weekly").toString(), "");
  // "problem" is filled because the mail host is still empty.
  EXPECT_FALSE(put.Doc().value("problem").toString().isEmpty()) << "no mail server yet";
  EXPECT_TRUE(api->Ini().contains("DAILY_TO=ops@example.org"));
  // The quote is optional, and \b stops a longer list such as "2,10" from matching.
  EXPECT_TRUE(api->Ini().contains(QRegularExpression(R"(DEVICES="?2,1\b)")))
      << api->Ini().toStdString();

  // This time the port is given on its own, with implicit TLS.
  put = Admin("PUT", "/api/v1/settings/mail",
              R"({"host":"mail.example.org","port":465,"tls":"implicit"})");
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  EXPECT_EQ(put.Doc().value("port").toInt(), 465);
  EXPECT_EQ(put.Doc().value("tls").toString(), "implicit");
  // Once a host is set, the report settings no longer report a problem.
  EXPECT_EQ(Admin("GET", "/api/v1/settings/reports").Doc().value("problem").toString(), "");
  // An empty list stands for every device, and fields missing from the body keep their stored
  // values.
  put = Admin("PUT", "/api/v1/settings/reports", R"({"devices":[]})");
  EXPECT_EQ(put.Doc().value("devices").toArray().size(), 0) << "every device";
  EXPECT_EQ(put.Doc().value("daily").toString(), "ops@example.org") << "left alone";
  EXPECT_TRUE(WaitUntil(
      [&] {
        return api->folder.Int(
                   "select count(*) from audit_trail where action = "
                   "'settings.change' and after_json like '%DAILY_TO%';") > 0;
      },
      10000));
  // Back to the port of the host field, for the tests that follow.
  ASSERT_EQ(Admin("PUT", "/api/v1/settings/mail", R"({"port":0,"tls":"starttls"})").status, 200);
}

// Passwords are never answered, kept when a PUT leaves them out, stored encrypted and named in
// the trail only as "changed".
TEST_F(AdminApiTest, PasswordsAreWriteOnly) {
  // Option "off" keeps the service from sending anything with these settings; only the stored
  // password matters here.
  const QByteArray mail = R"({"option":"off","host":"127.0.0.1:2525","user":"mailer",)"
                          R"("password":"mail secret 42","recipients":"ops@example.org"})";
  Curl put = Admin("PUT", "/api/v1/settings/mail", mail);
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  put = Admin("PUT", "/api/v1/settings/mqtt",
              R"({"host":"127.0.0.1","user":"pub","password":"mqtt secret 42"})");
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  // This PUT leaves out the password, which must survive it: password_set below still has to be
  // true.
  put = Admin("PUT", "/api/v1/settings/mail", R"({"user":"mailer2"})");  // no password
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  for (const char* section : {"mail", "mqtt"}) {
    const Curl got = Admin("GET", QStringLiteral("/api/v1/settings/") + section);
    EXPECT_TRUE(got.Doc().value("password_set").toBool()) << got.body.toStdString();
    // The answer gives only the password_set flag, and the secret text appears nowhere in the
    // body.
    EXPECT_FALSE(got.Doc().contains("password"));
    EXPECT_FALSE(got.body.contains("secret 42"));
  }
  EXPECT_EQ(Admin("GET", "/api/v1/settings/mail").Doc().value("user").toString(), "mailer2");
  EXPECT_FALSE(api->Ini().contains("secret 42")) << "stored encrypted";
  // The trail rows come from the reload, so the test waits for the apply line and then gives the
  // reload 1.5 s more before querying.
  ASSERT_TRUE(api->svc->WaitForLine("applying a change made in the browser by", 5000));
  QThread::msleep(1500);
  // The secret must appear in neither the before nor the after image of any trail row.
  EXPECT_EQ(api->folder.Int("select count(*) from audit_trail where after_json like '%secret 42%' "
                            "or before_json like '%secret 42%';"),
            0);
  // The trail is also checked as the API serves it, not only as it sits in the table.
  const Curl audit = Admin("GET", "/api/v1/audit");
  EXPECT_EQ(audit.status, 200);
  EXPECT_FALSE(audit.body.contains("secret 42"));
}

TEST_F(AdminApiTest, MailTestSendsOneMailOrTellsTheServersWords) {
  // Builds a test CA, a server certificate and its key; error stays empty on success.
  TestCertificates certs;
  ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
  SmtpTestServer server;
  QString err;
  ASSERT_TRUE(server.Start(certs.certFile, certs.keyFile, &err)) << err.toStdString();
  // The SMTP port goes into host, credentials are empty, and ca_file lets the service trust the
  // test server's certificate.
  const QByteArray body = QStringLiteral(R"({"host":"127.0.0.1:%1","user":"","password":"",)"
                                         R"("recipients":"ops@example.org","ca_file":"%2"})")
                              .arg(server.port())
                              .arg(certs.caFile)
                              .toUtf8();
  ASSERT_EQ(Admin("PUT", "/api/v1/settings/mail", body).status, 200);
  // The test request is a POST with an empty JSON object.
  const Curl sent = Admin("POST", "/api/v1/settings/mail/test", "{}");
  EXPECT_EQ(sent.status, 200);
  EXPECT_TRUE(sent.Doc().value("ok").toBool()) << sent.body.toStdString();
  EXPECT_TRUE(server.WaitFor("message", 1));
  // Exactly one mail arrives for one test request.
  EXPECT_EQ(server.Events("message").size(), 1);

  // A loopback port handed out by FreeLoopbackPort; nothing is set up to listen on it, so the
  // service's connection fails.
  const int closed = FreeLoopbackPort();
  ASSERT_EQ(Admin("PUT", "/api/v1/settings/mail",
                  QStringLiteral(R"({"host":"127.0.0.1:%1"})").arg(closed).toUtf8())
                .status,
            200);
  const Curl failed = Admin("POST", "/api/v1/settings/mail/test", "{}");
  // A failed send still comes back as JSON, with ok false and the reason in message.
  EXPECT_FALSE(failed.Doc().value("ok").toBool());
  EXPECT_FALSE(failed.Doc().value("message").toString().isEmpty()) << failed.body.toStdString();
}

TEST_F(AdminApiTest, MqttTestConnectsToTheBrokerOrTellsWhy) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  // Here the MQTT port is a JSON number, next to a bare host, and the credentials are empty.
  ASSERT_EQ(Admin("PUT", "/api/v1/settings/mqtt",
                  QStringLiteral(R"({"host":"127.0.0.1","port":%1,"user":"","password":""})")
                      .arg(broker.port())
                      .toUtf8())
                .status,
            200);
  const Curl ok = Admin("POST", "/api/v1/settings/mqtt/test", "{}");
  EXPECT_TRUE(ok.Doc().value("ok").toBool()) << ok.body.toStdString();
  // With the broker stopped, the same test request now has to report why it failed.
  broker.Stop();
  const Curl down = Admin("POST", "/api/v1/settings/mqtt/test", "{}");
  EXPECT_FALSE(down.Doc().value("ok").toBool()) << down.body.toStdString();
  EXPECT_FALSE(down.Doc().value("message").toString().isEmpty());
}

// The rows of the range as the database holds them: "dt id value" lines, sorted.
QStringList DbRows(const AdminApi& a, const QString& to) {
  // Opens its own connection to the data folder's database file, named "rows".
  storage::Connection c(QStringLiteral("rows"), a.folder.db());
  // substr trims dt to "yyyy-MM-dd HH:mm:ss". Rows with status -100 or below are left out, which
  // is what the downloads are expected to match.
  storage::Statement s(c,
                       "select substr(dt, 1, 19), sensor_id, measured_value from measured_data "
                       "where status > -100 and dt <= :Pto order by dt, sensor_id;");
  // Stored times carry ".000", as the fill query further down writes them, so the suffix makes a
  // row at exactly `to` fall inside the range.
  s.BindText("Pto", to + ".000");
  QStringList rows;
  while (s.Next())
    rows << s.Text(0) + ' ' + s.Text(1) + ' ' + QString::number(s.Double(2), 'g', 15);
  // Sorting makes the comparison independent of the order in which the API returns rows.
  rows.sort();
  return rows;
}

TEST_F(AdminApiTest, DownloadsEqualTheDatabaseRowsAndDeletionNeedsItsConfirmation) {
  // Waits up to 20 s for the simulator's readings to reach at least 6 saved rows.
  ASSERT_TRUE(WaitUntil([&] { return api->folder.Int("select count(*) from measured_data;") >= 6; },
                        20000));
  // The end of the range is one second back, so a reading saved during the test cannot fall into
  // one read and not another.
  const QString to = QDateTime::currentDateTime().addSecs(-1).toString("yyyy-MM-dd HH:mm:ss");
  const QStringList db = DbRows(*api, to);
  ASSERT_GE(db.size(), 4);
  // The space between date and time is sent in the query as %20.
  const QString range =
      QStringLiteral("from=2000-01-01%2000:00:00&to=") + QString(to).replace(' ', "%20");

  const Curl json = Admin("GET", "/api/v1/records?" + range);
  ASSERT_EQ(json.status, 200) << json.body.toStdString();
  QStringList fromJson;
  // Each JSON record is turned into the same "dt id value" text that DbRows produces.
  for (const QJsonValue& v : json.Doc().value("records").toArray()) {
    const QJsonObject o = v.toObject();
    fromJson << o.value("dt").toString() + ' ' + QString::number(o.value("id").toInteger()) + ' ' +
                    QString::number(o.value("value").toDouble(), 'g', 15);
  }
  fromJson.sort();
  EXPECT_EQ(fromJson, db);

  const Curl csv = Admin("GET", "/api/v1/records?format=csv&" + range);
  ASSERT_EQ(csv.status, 200);
  EXPECT_TRUE(csv.headers.contains("Content-Disposition: attachment; filename="))
      << csv.headers.toStdString();
  // CSV lines end in CRLF; SkipEmptyParts drops the empty piece after the last one.
  QStringList lines = QString::fromUtf8(csv.body).split("\r\n", Qt::SkipEmptyParts);
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.takeFirst(), "dt,id,device,value,units,code,status");
  QStringList fromCsv;
  for (const QString& l : lines) {
    // Splitting on plain commas works because none of the compared fields contain one; columns 0,
    // 1 and 3 are dt, id and value.
    const QStringList f = l.split(',');
    fromCsv << f[0] + ' ' + f[1] + ' ' + f[3];
  }
  fromCsv.sort();
  EXPECT_EQ(fromCsv, db);

  // Only device 2: the filter holds.
  const Curl only = Admin("GET", "/api/v1/records?devices=2&" + range);
  // Every record returned under devices=2 must have id 2.
  for (const QJsonValue& v : only.Doc().value("records").toArray())
    EXPECT_EQ(v.toObject().value("id").toInt(), 2);

  QTemporaryDir out;
  const QString book = out.filePath("r.xlsx");
  // This call saves the body to the book path, which the Python reader then opens.
  const Curl xlsx = api->Call("ada", "GET", "/api/v1/records?format=xlsx&" + range, {}, true, book);
  ASSERT_EQ(xlsx.status, 200);
  EXPECT_TRUE(xlsx.headers.contains(".xlsx\"")) << xlsx.headers.toStdString();
  QProcess py;
  // A helper script from the source tree prints one line per workbook row, compared below against
  // tab-separated name and value pairs.
  py.start("/usr/bin/python3",
           {QStringLiteral(CLIMORA_SOURCE_DIR "/tests/service/read_xlsx.py"), book});
  ASSERT_TRUE(py.waitForFinished(30000));
  ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
  QStringList fromXlsx =
      QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  // The workbook must hold exactly as many rows as the database range.
  ASSERT_EQ(fromXlsx.size(), db.size());
  QStringList names;  // device name and value with the display format's one decimal
  for (const QString& row : db) {
    const QStringList f = row.split(' ');
    // Id 1 maps to "A" and any other id to "B"; values get one decimal, e.g. 12.34 becomes "12.3".
    names << (f[2] == "1" ? "A" : "B") + QStringLiteral("\t") +
                 QString::number(f[3].toDouble(), 'f', 1);
  }
  names.sort();
  fromXlsx.sort();
  EXPECT_EQ(fromXlsx, names);

  // Deletion: refused without its confirmation, then the range (both ends) is gone.
  const QByteArray del =
      QStringLiteral(R"({"from":"2000-01-01 00:00:00","to":"%1")").arg(to).toUtf8();
  const Curl refused = Admin("POST", "/api/v1/maintenance/delete", del + "}");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.Doc().value("field").toString(), "confirm");
  // The refused request must leave every row of the range in place.
  EXPECT_EQ(DbRows(*api, to), db);
  const Curl done = Admin("POST", "/api/v1/maintenance/delete", del + R"(,"confirm":true})");
  ASSERT_EQ(done.status, 200) << done.body.toStdString();
  // GE rather than EQ, because deletion also removes rows that DbRows filters out by status.
  EXPECT_GE(done.Doc().value("deleted").toInt(), db.size());  // error rows of the range too
  EXPECT_TRUE(DbRows(*api, to).isEmpty());
  // Exactly one trail row records this deletion, with the count in after_json.
  EXPECT_EQ(api->folder.Int("select count(*) from audit_trail where face = 'web' and actor = 'ada' "
                            "and action = 'records.delete' and after_json like '%\"deleted\":%';"),
            1);
}

// A download of more than a megabyte leaves the server whole: 20000 rows of a past day.
TEST_F(AdminApiTest, ABigCsvDownloadHoldsEveryRow) {
  {
    // The connection lives in its own scope, so it is closed before the service is asked for the
    // rows.
    storage::Connection c(QStringLiteral("fill"), api->folder.db());
    // Inserts 20000 rows for device 1, 4 s apart from midnight, with value i*0.5. The last row,
    // i=19999, lands at 79996 s, which is 22:13:16, with value 9999.5.
    c.Exec(
        "with recursive n(i) as (select 0 union all select i + 1 from n where i < 19999) "
        "insert into measured_data (sensor_id, dt, measured_value, status, alarm) select 1, "
        "strftime('%Y-%m-%d %H:%M:%S', '2001-03-04 00:00:00', '+' || (i * 4) || ' seconds') || "
        "'.000', i * 0.5, 0, 0 from n;");
  }
  const Curl csv = Admin(
      "GET", "/api/v1/records?format=csv&from=2001-03-04%2000:00:00&to=2001-03-04%2023:59:59");
  ASSERT_EQ(csv.status, 200);
  // More than 1 << 20 bytes, which is 1048576.
  EXPECT_GT(csv.body.size(), 1 << 20);
  const QList<QByteArray> lines = csv.body.split('\n');
  // Splitting on '\n' leaves an empty piece after the final newline, hence 20002 pieces.
  ASSERT_EQ(lines.size(), 20002) << "the header, 20000 rows and the end";
  // The first data row is i=0, so it has time 00:00:00 and value 0.
  EXPECT_TRUE(lines[1].startsWith("2001-03-04 00:00:00,1,A,0,")) << lines[1].toStdString();
  EXPECT_TRUE(lines[20000].startsWith("2001-03-04 22:13:16,1,A,9999.5,"))
      << lines[20000].toStdString();
}

TEST_F(AdminApiTest, AccountsAreMadeAndChangedAndEachChangeIsInTheTrail) {
  Curl r = Admin("POST", "/api/v1/accounts",
                 R"({"user":"nina","role":"operator","password":"nina password 1"})");
  // Creating an account answers 201, and the answer never echoes the password.
  ASSERT_EQ(r.status, 201) << r.body.toStdString();
  EXPECT_EQ(r.Doc().value("role").toString(), "operator");
  EXPECT_FALSE(r.body.contains("password 1"));
  // A name that already exists is refused with 409, even with a different role.
  EXPECT_EQ(Admin("POST", "/api/v1/accounts",
                  R"({"user":"nina","role":"viewer","password":"another pass 1"})")
                .status,
            409);
  // One PUT changes role, disabled state and password together.
  r = Admin("PUT", "/api/v1/accounts/nina",
            R"({"role":"viewer","disabled":true,"password":"new nina pass 2"})");
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.Doc().value("role").toString(), "viewer");
  EXPECT_TRUE(r.Doc().value("disabled").toBool());
  // An account that does not exist answers 404.
  EXPECT_EQ(Admin("PUT", "/api/v1/accounts/nobody", R"({"disabled":true})").status, 404);

  const Curl trail = Admin("GET", "/api/v1/audit?from=2000-01-01");
  ASSERT_EQ(trail.status, 200);
  QStringList actions;
  // Only nina's rows acted on by ada are kept, in the order the trail lists them.
  for (const QJsonValue& v : trail.Doc().value("rows").toArray())
    if (v.toObject().value("object").toString() == "account nina" &&
        v.toObject().value("actor").toString() == "ada")
      actions << v.toObject().value("action").toString();
  // The single PUT shows up as three separate trail actions after the add, in the order role,
  // disable, password.
  EXPECT_EQ(actions,
            (QStringList{"account.add", "account.role", "account.disable", "account.password"}));
  // The new password text appears nowhere in the trail.
  EXPECT_FALSE(trail.body.contains("nina pass"));
}

}  // namespace
