// Alarms through the API on a real database file: the open alarms, acknowledging one (an
// operator may, a viewer may not), the audit trail, the escalation of the acknowledged alarm
// ends, and the repeat, escalation and delay settings in the INI file and the side table.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "HttpCatcher.h"
#include "accounts/Accounts.h"
#include "accounts/Audit.h"
#include "common/IniFile.h"
#include "notify/AlarmAcks.h"
#include "service/ApiAlarms.h"
#include "service/ApiChannels.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/ApiService.h"

namespace {

// The alarm and channel resources run on one database file and one INI file in a temporary folder.
// Their effects on the logger are recorded in the fields below instead of carried out.
class ApiAlarmsTest : public ::testing::Test {
 protected:
  // The schema and the account tables are created in the file at Path() before the ApiService is
  // given that same path. The three accounts cover the operator, viewer and admin roles the tests
  // sign in as.
  void SetUp() override {
    db = std::make_unique<storage::Connection>(QStringLiteral("test"), Path());
    storage::SetUpSchema(*db);
    accounts::SetUpAccountTables(*db);
    accounts::AccountStore store(*db);
    ASSERT_EQ(store.Add("otto", accounts::Role::kOperator, "operator pass 1").toStdString(), "");
    ASSERT_EQ(store.Add("vera", accounts::Role::kViewer, "viewer password").toStdString(), "");
    ASSERT_EQ(store.Add("ada", accounts::Role::kAdmin, "admin password 1").toStdString(), "");
    web::ApiSetup s;
    s.dbPath = Path();
    // Both clocks are fixed, so every request in a test sees the same time.
    s.clock = [] { return qint64(1'800'000'000); };
    s.monotonicMs = [] { return qint64(0); };
    s.log = [](const QString&) {};
    // The audit hook keeps "actor: action" lines, and for each settings.change it keeps the after
    // object that the settings test compares.
    s.audit = [this](const web::ApiAuditEvent& e) {
      audit << e.actor + ": " + e.action;
      if (e.action == "settings.change") changes.push_back(e.after);
    };
    api = std::make_unique<web::ApiService>(std::move(s));
    // AlarmFace links the alarm resource to the fixture. views hands it the device states each
    // test sets, and the acknowledged ids, delays and escalation settings it passes on are stored
    // in the fields.
    AlarmFace face;
    face.views = [this] { return views; };
    face.acknowledged = [this](int id) { acknowledged.push_back(id); };
    face.setDelays = [this](std::map<int, int> d) { delays = d; };
    face.setEscalation = [this](const alarms::EscalationSettings& e) { escalation = e; };
    // Both resources use the same INI path, so alarm and channel settings go to the file the tests
    // read back.
    api->AddResource(
        std::make_unique<ApiAlarms>(face, Path(), dir.filePath("Climora.INI"), api->Context()));
    api->AddResource(std::make_unique<ApiChannels>(
        dir.filePath("Climora.INI"),
        [this](channels::Kind k, const channels::ChannelSettings& c) { applied[int(k)] = c; },
        api->Context()));
  }
  QString Path() const { return dir.filePath("Climora.db"); }
  // Inserts one row with the alarm flag set and dt as text, and returns its row id. In these
  // tests, status 4 starts a high alarm, 6 ends one and -100 is an error.
  long long Record(int sensor, const char* dt, int status) {
    storage::Statement s(*db,
                         "insert into measured_data ( sensor_id, dt, measured_value, status, "
                         "alarm ) values ( :Ps, :Pdt, 30.5, :Pst, 1 );");
    s.BindInt("Ps", sensor).BindText("Pdt", QString::fromLatin1(dt)).BindInt("Pst", status);
    s.Execute();
    return db->LastInsertId();
  }
  // A device as views reports it. State 0 counts as OK, which the last step of the acknowledgement
  // test relies on.
  static DeviceView View(int id, const char* name, int state) {
    DeviceView v;
    v.sensorId = id;
    v.name = QString::fromLatin1(name);
    v.state = state;
    return v;
  }
  // Signs in and sends one request with the session and its CSRF value.
  web::HttpReply Do(const char* user, const char* password, const char* method, const QString& path,
                    const QByteArray& body = {}) {
    // Each call signs in afresh, so every request runs in a new session of the named user.
    web::HttpRequest r;
    r.method = "POST";
    r.path = QStringLiteral("/api/v1/login");
    r.body = QJsonDocument(QJsonObject{{"user", user}, {"password", password}}).toJson();
    r.peer = QStringLiteral("127.0.0.1");
    r.loopback = true;
    r.headers["host"] = "logger.local:8080";
    // A failed login is reported here, but the second request is still sent.
    const web::HttpReply in = *api->Handle(r);
    EXPECT_EQ(in.status, 200);
    QByteArray cookie;
    for (const auto& [n, v] : in.headers)
      if (n == "Set-Cookie") cookie = v.left(v.indexOf(';'));
    r.headers["cookie"] = cookie;
    // The same request object is reused, so peer, loopback and host carry over to the real call
    // along with the new cookie and CSRF header.
    r.headers["x-csrf-token"] =
        QJsonDocument::fromJson(in.body).object().value("csrf").toString().toLatin1();
    r.method = method;
    r.path = path;
    r.body = body;
    return *api->Handle(r);
  }
  static QJsonObject Doc(const web::HttpReply& r) {
    return QJsonDocument::fromJson(r.body).object();
  }

  QTemporaryDir dir;
  std::unique_ptr<storage::Connection> db;
  std::unique_ptr<web::ApiService> api;
  std::vector<DeviceView> views;
  std::vector<int> acknowledged;
  std::map<int, int> delays;
  alarms::EscalationSettings escalation;
  QStringList audit;
  std::vector<QJsonObject> changes;  // the "after" of each settings.change row
  std::map<int, channels::ChannelSettings> applied;
};

TEST_F(ApiAlarmsTest, OperatorAcknowledgesViewerIsRefusedAndTheTrailHasIt) {
  // The 07:00 alarm of sensor 1 is ended by the 07:30 row, so only the 08:00 start and sensor 2's
  // error stay open, which is why the list below has two entries.
  Record(1, "2026-03-01 07:00:00.000", 4);
  Record(1, "2026-03-01 07:30:00.000", 6);
  const long long high = Record(1, "2026-03-01 08:00:00.000", 4);
  const long long error = Record(2, "2026-03-01 08:05:00.000", -100);
  views = {View(1, "Fridge", 2), View(2, "Store", 3), View(3, "Room", 0)};
  const QString ack = QStringLiteral("/api/v1/alarms/%1/ack").arg(high);

  const web::HttpReply list = Do("vera", "viewer password", "GET", "/api/v1/alarms");
  ASSERT_EQ(list.status, 200) << list.body.toStdString();
  const QJsonArray open = Doc(list).value("alarms").toArray();
  ASSERT_EQ(open.size(), 2);
  EXPECT_EQ(open[0].toObject().value("record").toInteger(), high);
  EXPECT_EQ(open[0].toObject().value("kind").toString(), "high");
  EXPECT_FALSE(open[0].toObject().value("acknowledged").toBool());
  EXPECT_EQ(open[1].toObject().value("record").toInteger(), error);

  // The cases run in order on the same database. The refusals come first and leave the alarm
  // unacknowledged, then the operator's acknowledgement succeeds, and the admin's repeat finds it
  // already taken (409). The path with 2 names the second row inserted, the 07:30 end row, since
  // row ids start at 1 in the new file.
  const struct {
    const char* name;
    const char* user;
    const char* password;
    QString path;
    QByteArray body;
    int status;
  } cases[] = {
      {"viewer", "vera", "viewer password", ack, R"({"comment":"x"})", 403},
      {"not a record", "otto", "operator pass 1", "/api/v1/alarms/999/ack", "{}", 404},
      {"an end record", "otto", "operator pass 1", "/api/v1/alarms/2/ack", "{}", 422},
      {"comment not text", "otto", "operator pass 1", ack, R"({"comment":5})", 422},
      {"acknowledged", "otto", "operator pass 1", ack, R"({"comment":"door was open"})", 200},
      {"twice", "ada", "admin password 1", ack, R"({"comment":"again"})", 409},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Do(c.user, c.password, "POST", c.path, c.body).status, c.status) << c.name;
  EXPECT_EQ(acknowledged, std::vector<int>{1});  // its repeats and escalation end

  const QJsonArray after =
      Doc(Do("vera", "viewer password", "GET", "/api/v1/alarms")).value("alarms").toArray();
  const QJsonObject taken = after[0].toObject();
  EXPECT_TRUE(taken.value("acknowledged").toBool());
  EXPECT_EQ(taken.value("ack").toObject().value("by").toString(), "otto");
  EXPECT_EQ(taken.value("ack").toObject().value("comment").toString(), "door was open");

  // Only the successful acknowledgement writes an alarm.acknowledge row. Its face "web" marks a
  // call made through the API, and the trail must still pass accounts::Verify afterwards.
  storage::Statement trail(*db,
                           "select actor, face, action, object from audit_trail where "
                           "action = 'alarm.acknowledge';");
  ASSERT_TRUE(trail.Next());
  EXPECT_EQ(trail.Text(0).toStdString(), "otto");
  EXPECT_EQ(trail.Text(1).toStdString(), "web");
  EXPECT_EQ(trail.Text(3), QStringLiteral("alarm %1").arg(high));
  EXPECT_FALSE(trail.Next());
  EXPECT_TRUE(accounts::Verify(*db).Whole());

  views[0].state = 0;  // back to OK: the device still shows whether it was acknowledged
  const QJsonObject fridge = Doc(Do("vera", "viewer password", "GET", "/api/v1/alarms"))
                                 .value("devices")
                                 .toArray()[0]
                                 .toObject();
  EXPECT_FALSE(fridge.value("open").toBool());
  EXPECT_TRUE(fridge.value("alarm").toObject().value("acknowledged").toBool());
}

TEST_F(ApiAlarmsTest, SettingsAreStoredCheckedAndApplied) {
  // The alarm settings are for admins only: an operator is refused even a read.
  EXPECT_EQ(Do("otto", "operator pass 1", "GET", "/api/v1/settings/alarms").status, 403);
  const QByteArray good = R"({"repeat_minutes":10,"escalate_minutes":30,
      "second_recipients":"boss@example.org","delays":[{"device_id":1,"minutes":5}]})";
  const web::HttpReply put = Do("ada", "admin password 1", "PUT", "/api/v1/settings/alarms", good);
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  EXPECT_EQ(escalation.repeatMinutes, 10);
  EXPECT_EQ(escalation.escalateMinutes, 30);
  EXPECT_EQ((delays), (std::map<int, int>{{1, 5}}));
  // The delay reaches both the face and the side table that alarms::DelayMinutes reads.
  EXPECT_EQ(alarms::DelayMinutes(*db, 1), 5);
  {
    IniFile ini(dir.filePath("Climora.INI"));
    EXPECT_EQ(ini.ReadInt("NEC", "REPEAT_MIN", -1), 10);
    EXPECT_FALSE(ini.ReadString("MS", "P5").contains("boss"));  // encrypted like the recipients
    EXPECT_EQ(NotificationSettingsFile(ini).Read().escalation.secondRecipients,
              QStringLiteral("boss@example.org"));
  }
  // Each bad body is refused with 422: a negative repeat, an escalation of 1441 minutes, a
  // fractional value, and a delay with no device id.
  for (const QByteArray& bad :
       {QByteArray(R"({"repeat_minutes":-1})"), QByteArray(R"({"escalate_minutes":1441})"),
        QByteArray(R"({"repeat_minutes":2.5})"), QByteArray(R"({"delays":[{"minutes":3}]})")})
    EXPECT_EQ(Do("ada", "admin password 1", "PUT", "/api/v1/settings/alarms", bad).status, 422)
        << bad.toStdString();
  const QJsonObject now = Doc(Do("ada", "admin password 1", "GET", "/api/v1/settings/alarms"));
  EXPECT_EQ(now.value("repeat_minutes").toInt(), 10);  // a refusal changed nothing
  EXPECT_EQ(now.value("delays").toArray().size(), 1);
  EXPECT_TRUE(audit.contains("ada: settings.change"));
  EXPECT_EQ(QJsonDocument(changes.back().value("delays").toArray()).toJson(QJsonDocument::Compact),
            R"([{"device_id":1,"minutes":5}])");  // as the desktop writes them
}

// The webhook channel points at a local HttpCatcher. The secret must be applied but never echoed
// in a reply or stored as plain text, and a test send must sign its body.
TEST_F(ApiAlarmsTest, ChannelsAreSetWithAWriteOnlySecretAndTestSent) {
  HttpCatcher server;
  const QString hook = QStringLiteral("/api/v1/settings/channels/webhook");
  const QByteArray body = QJsonDocument(QJsonObject{{"enabled", true},
                                                    {"events", QJsonArray{"alarm", "error"}},
                                                    {"url", server.Url("/in")},
                                                    {"secret", "hmac key"}})
                              .toJson();
  EXPECT_EQ(Do("otto", "operator pass 1", "PUT", hook, body).status, 403);
  const web::HttpReply put = Do("ada", "admin password 1", "PUT", hook, body);
  ASSERT_EQ(put.status, 200) << put.body.toStdString();
  EXPECT_FALSE(put.body.contains("hmac key"));
  // applied is keyed by the channel kind as an int, and the webhook arrives under 0.
  EXPECT_EQ(applied[0].secret.toStdString(), "hmac key");
  EXPECT_EQ(applied[0].events, channels::kAlarm | channels::kError);
  QFile ini(dir.filePath("Climora.INI"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray stored = ini.readAll();
  EXPECT_TRUE(stored.contains("CH_WEBHOOK"));
  EXPECT_FALSE(stored.contains("hmac key"));  // encrypted like the mail password

  const QJsonObject all = Doc(Do("ada", "admin password 1", "GET", "/api/v1/settings/channels"));
  EXPECT_TRUE(all.value("webhook").toObject().value("secret_set").toBool());
  EXPECT_FALSE(all.value("ntfy").toObject().value("enabled").toBool());

  // When the catcher answers 200, the test send reports ok. When it answers 500, the message joins
  // the status with the error field of the reply's body.
  server.Answer(200, "{}");
  const web::HttpReply test = Do("ada", "admin password 1", "POST", hook + "/test");
  EXPECT_EQ(Doc(test).value("ok").toBool(), true) << test.body.toStdString();
  ASSERT_EQ(server.Requests().size(), 1u);
  const CaughtRequest got = server.Requests()[0];
  // The signature header is "sha256=" followed by the hex HMAC-SHA256 of the exact body received,
  // keyed by the secret.
  EXPECT_EQ(got.headers.at("x-climora-signature"),
            "sha256=" + channels::HmacSha256Hex("hmac key", got.body));
  server.Answer(500, R"({"error":"disk full"})");
  EXPECT_EQ(Doc(Do("ada", "admin password 1", "POST", hook + "/test")).value("message").toString(),
            "HTTP 500: disk full");
  // Ntfy settings are checked too: an enabled channel whose url is only a topic name is refused,
  // and so is a priority of 9.
  EXPECT_EQ(Do("ada", "admin password 1", "PUT", "/api/v1/settings/channels/ntfy",
               R"({"enabled":true,"url":"topic"})")
                .status,
            422);
  EXPECT_EQ(
      Do("ada", "admin password 1", "PUT", "/api/v1/settings/channels/ntfy", R"({"priority":9})")
          .status,
      422);
}

}  // namespace
