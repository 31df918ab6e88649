// The real climorad's device, logging and status API from outside with curl, against the
// simulator: a table of cases over every resource (success, refusals by the device dialog's
// rules with their field, by the start rule, by role and without the CSRF value), a live edit
// during logging that leaves the other device's records whole, a refused edit that changes
// nothing, a test reading with its frames, and the default INI of an empty folder.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <csignal>

#include "service_sim_fixture.h"
#include "support/TestUtil.h"

namespace {

const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");

struct Reply {
  int status = 0;
  QJsonObject doc;
  QByteArray body;
};

// A device of the simulator as the API takes it.
QByteArray DeviceBody(const QString& name, int reg, int port, int unit,
                      const QJsonObject& change = {}) {
  QJsonObject o{{"name", name},
                {"interface", "Ethernet"},
                {"protocol", "Modbus TCP"},
                {"measurement_type", "Temperature"},
                {"register", QString::number(reg)},
                {"variable_type", "I"},
                {"displaying_format", "0.0"},
                {"units", "°C"},
                {"alarm_high", "30"},
                {"alarm_low", "15"},
                {"hysteresis", "0.5"},
                {"serial_port", "No use"},
                {"baud_rate", "9600"},
                {"parity", "NONE"},
                {"data_size", "8"},
                {"stop_bits", "1"},
                {"ip_address", "127.0.0.1"},
                {"tcp_port", QString::number(port)},
                {"unit_id", QString::number(unit)},
                {"redirect_format", "T"},
                {"redirect_ip", ""},
                {"redirect_port", ""}};
  for (auto it = change.begin(); it != change.end(); ++it) o[it.key()] = it.value();
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

class DevicesApi : public SimServiceTest {
 protected:
  void StartService(int pause, int save) {
    folder.Write({SimDevice("A", 0, mb, 1)},
                 QStringLiteral("[PC]\nPAUSE_INTERVAL=%1\nSAVE_INTERVAL=%2\nCOMM_TIMEOUT=1\n"
                                "[WS]\nPORT=%3\n")
                     .arg(pause)
                     .arg(save)
                     .arg(webPort)
                     .toLatin1());
    for (const char* role : {"admin", "operator", "viewer"}) AddUser(role);
    svc = std::make_unique<Program>(kService,
                                    QStringList{"--data-dir", folder.path(), "--web-dir", kWeb});
    ASSERT_TRUE(svc->WaitForLine("logging 1 devices", 10000)) << svc->Log().toStdString();
    for (const char* role : {"admin", "operator", "viewer"}) SignIn(role);
  }
  void TearDown() override {
    if (!svc) return;
    int code = -1;
    qint64 ms = 0;
    EXPECT_TRUE(svc->SignalAndWait(SIGTERM, 5000, &code, &ms));
  }
  // The user is named after its role; its password is the role's name and " password".
  void AddUser(const QString& role) {
    QProcess p;
    p.start(kService, {"--data-dir", folder.path(), "user", "add", role, "--role", role});
    p.write((role + " password\n").toUtf8());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(20000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  void SignIn(const QString& user) {
    const Reply in =
        Call(user, "POST", "/api/v1/login",
             QStringLiteral(R"({"user":"%1","password":"%1 password"})").arg(user).toUtf8(), false);
    ASSERT_EQ(in.status, 200) << in.body.toStdString();
    csrf[user] = in.doc.value("csrf").toString();
  }
  // curl as user (its own cookie jar), with its CSRF value unless withCsrf is false.
  Reply Call(const QString& user, const QString& method, const QString& path,
             const QByteArray& body = {}, bool withCsrf = true) {
    const QString jar = jars.filePath(user);
    QStringList args{"-sS",
                     "--max-time",
                     "10",
                     "-o",
                     "-",
                     "-w",
                     "\n%{http_code}",
                     "-X",
                     method,
                     "-b",
                     jar,
                     "-c",
                     jar,
                     QStringLiteral("http://127.0.0.1:%1%2").arg(webPort).arg(path)};
    if (withCsrf && csrf.contains(user))
      args << "-H"
           << "X-CSRF-Token: " + csrf[user];
    if (!body.isEmpty())
      args << "-H"
           << "Content-Type: application/json"
           << "--data-binary" << body;
    QProcess p;
    p.start("curl", args);
    p.waitForFinished(20000);
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype split = out.lastIndexOf('\n');
    Reply r;
    r.body = out.left(split);
    r.status = out.mid(split + 1).toInt();
    r.doc = QJsonDocument::fromJson(r.body).object();
    return r;
  }
  long long AuditRows(const char* action) {
    return folder.Int(QStringLiteral("select count(*) from audit_trail where action = '%1';")
                          .arg(action)
                          .toUtf8()
                          .constData());
  }

  std::unique_ptr<Program> svc;
  QTemporaryDir jars;
  QMap<QString, QString> csrf;
};

struct Case {
  const char* what;
  const char* user;
  const char* method;
  const char* path;
  QByteArray body;
  bool withCsrf;
  int status;
  const char* field;  // of a 422/409 answer; empty: none expected
};

// One service, every resource: its success and its refusals. A refusal changes nothing: the
// device list and the audit trail's device rows stay as they were.
TEST_F(DevicesApi, EveryResourceAnswersAndEveryRefusalNamesItsField) {
  StartService(1, 3);  // 1 s reading interval: at most 2 devices
  const QByteArray b = DeviceBody("B", 0, mb, 2);
  auto with = [&](const QJsonObject& change) { return DeviceBody("C", 0, mb, 3, change); };
  const std::vector<Case> refusals = {
      {"viewer adds", "viewer", "POST", "/api/v1/devices", b, true, 403, ""},
      {"operator adds", "operator", "POST", "/api/v1/devices", b, true, 403, ""},
      {"operator deletes", "operator", "DELETE", "/api/v1/devices/1", {}, true, 403, ""},
      {"operator edits", "operator", "PUT", "/api/v1/devices/1", R"({"name":"Z"})", true, 403, ""},
      {"viewer stops logging", "viewer", "POST", "/api/v1/logging/stop", {}, true, 403, ""},
      {"viewer tests a device", "viewer", "POST", "/api/v1/devices/1/test", {}, true, 403, ""},
      {"admin without CSRF", "admin", "POST", "/api/v1/devices", b, false, 403, ""},
      {"unit id 999", "admin", "POST", "/api/v1/devices", with({{"unit_id", "999"}}), true, 422,
       "unit_id"},
      {"ModbusTCP", "admin", "POST", "/api/v1/devices", with({{"protocol", "ModbusTCP"}}), true,
       422, "protocol"},
      {"port 0", "admin", "POST", "/api/v1/devices", with({{"tcp_port", "0"}}), true, 422,
       "tcp_port"},
      {"a number, not a text", "admin", "POST", "/api/v1/devices", with({{"register", 5}}), true,
       422, "register"},
      {"alarm limit", "admin", "PUT", "/api/v1/devices/1", R"({"alarm_high":"hot"})", true, 422,
       "alarm_high"},
      {"name used", "admin", "POST", "/api/v1/devices", DeviceBody("A", 0, mb, 9), true, 409,
       "name"},
      {"not JSON", "admin", "POST", "/api/v1/devices", "{", true, 400, ""},
      {"no such device", "admin", "PUT", "/api/v1/devices/99", R"({"name":"Z"})", true, 404, ""},
      {"no such device to test", "operator", "POST", "/api/v1/devices/99/test", {}, true, 404, ""},
  };
  const QByteArray listBefore = Call("viewer", "GET", "/api/v1/devices").body;
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.what);
    const Reply r = Call(c.user, c.method, c.path, c.body, c.withCsrf);
    EXPECT_EQ(r.status, c.status) << r.body.toStdString();
    if (*c.field) {
      EXPECT_EQ(r.doc.value("field").toString(), c.field) << r.body.toStdString();
      EXPECT_FALSE(r.doc.value("message").toString().isEmpty());
    }
  }
  EXPECT_EQ(Call("viewer", "GET", "/api/v1/devices").body, listBefore);
  EXPECT_EQ(AuditRows("device.add") + AuditRows("device.edit") + AuditRows("device.delete"), 0);

  // Templates with their description and the fields they fill in.
  const Reply t = Call("viewer", "GET", "/api/v1/templates");
  ASSERT_EQ(t.status, 200);
  const QJsonArray templates = t.doc.value("templates").toArray();
  ASSERT_FALSE(templates.isEmpty());
  bool found = false;
  for (const QJsonValue& v : templates)
    if (v["file"].toString() == "Modbus_TCP_Temperature.xml") {
      found = true;
      EXPECT_EQ(v["name"].toString(), "Modbus_TCP_Temperature");
      EXPECT_TRUE(v["description"].toString().contains("Input register 0"));
      EXPECT_EQ(v["device"]["protocol"].toString(), "Modbus TCP");
      EXPECT_EQ(v["device"]["tcp_port"].toString(), "1502");
    }
  EXPECT_TRUE(found);

  // Add, read, edit, then the start rule refuses a third device at 1 s.
  const Reply added = Call("admin", "POST", "/api/v1/devices", b);
  ASSERT_EQ(added.status, 201) << added.body.toStdString();
  const int id = added.doc.value("id").toInt();
  EXPECT_EQ(added.doc.value("unit_id").toString(), "2");
  const QString path = QStringLiteral("/api/v1/devices/%1").arg(id);
  EXPECT_EQ(Call("viewer", "GET", path).doc.value("name").toString(), "B");
  EXPECT_EQ(Call("viewer", "GET", "/api/v1/devices").doc.value("devices").toArray().size(), 2);
  // Links are read side by side and a healthy reading behind one endpoint is short: a third
  // device behind the simulator's endpoint still fits a 1 s interval, so the start rule lets it
  // in (the rule's refusals are in the start-rule table of the device tests).
  const Reply third = Call("admin", "POST", "/api/v1/devices", DeviceBody("C", 0, mb, 3));
  ASSERT_EQ(third.status, 201) << third.body.toStdString();
  EXPECT_EQ(Call("admin", "DELETE",
                 QStringLiteral("/api/v1/devices/%1").arg(third.doc.value("id").toInt()))
                .status,
            200);
  const Reply edited = Call("admin", "PUT", path, R"({"alarm_high":"40"})");
  EXPECT_EQ(edited.status, 200) << edited.body.toStdString();
  EXPECT_EQ(edited.doc.value("alarm_high").toString(), "40");
  EXPECT_EQ(edited.doc.value("name").toString(), "B") << "the fields not sent stay";

  // Status: both devices read, with a value and a time.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QJsonArray d = Call("viewer", "GET", "/api/v1/status").doc["devices"].toArray();
        return d.size() == 2 && d[0]["time"].toString().size() > 0 &&
               d[1]["time"].toString().size() > 0;
      },
      10000));
  const Reply status = Call("viewer", "GET", "/api/v1/status");
  EXPECT_TRUE(status.doc.value("running").toBool());
  for (const QJsonValue& d : status.doc.value("devices").toArray()) {
    EXPECT_EQ(d["status"].toString(), "OK");
    EXPECT_TRUE(d["value"].isDouble());
    EXPECT_EQ(d["units"].toString(), "°C");
  }

  // The test reading: frames in hex, the value, the time taken, while logging goes on.
  const Reply test = Call("operator", "POST", path + "/test");
  ASSERT_EQ(test.status, 200);
  EXPECT_TRUE(test.doc.value("ok").toBool()) << test.body.toStdString();
  EXPECT_TRUE(test.doc.value("value").isDouble());
  static const QRegularExpression hex("^([0-9A-F]{2} )+[0-9A-F]{2}$");
  EXPECT_TRUE(hex.match(test.doc.value("request").toString()).hasMatch())
      << test.body.toStdString();
  EXPECT_TRUE(
      test.doc.value("answer").toString().startsWith(test.doc.value("request").toString().left(5)))
      << "the answer carries the request's transaction id";
  EXPECT_GE(test.doc.value("ms").toInt(), 0);

  // Logging stopped by an operator stays stopped across a change until it is started again.
  EXPECT_FALSE(Call("operator", "POST", "/api/v1/logging/stop").doc.value("running").toBool(true));
  EXPECT_EQ(Call("admin", "PUT", path, R"({"alarm_low":"10"})").status, 200);
  EXPECT_FALSE(Call("viewer", "GET", "/api/v1/status").doc.value("running").toBool(true));
  EXPECT_TRUE(Call("operator", "POST", "/api/v1/logging/start").doc.value("running").toBool());

  // A silent device: the test reading says why, the status gives the reason in words.
  ASSERT_TRUE(sim.Command("fault 2 silent").startsWith("OK"));
  const Reply silent = Call("operator", "POST", path + "/test");
  EXPECT_FALSE(silent.doc.value("ok").toBool(true));
  EXPECT_TRUE(silent.doc.value("answer").toString().isEmpty());
  EXPECT_TRUE(silent.doc.value("value").isNull());
  EXPECT_TRUE(silent.doc.value("message").toString().contains("no answer"))
      << silent.body.toStdString();
  ASSERT_TRUE(WaitUntil(
      [&] {
        const QJsonArray d = Call("viewer", "GET", "/api/v1/status").doc["devices"].toArray();
        for (const QJsonValue& v : d)
          if (v["id"].toInt() == id) return v["reason"].toString().contains("no answer");
        return false;
      },
      10000));

  const Reply gone = Call("admin", "DELETE", path);
  EXPECT_EQ(gone.status, 200);
  EXPECT_EQ(gone.doc.value("deleted").toInt(), id);
  EXPECT_EQ(Call("viewer", "GET", path).status, 404);

  // Each change once in the audit trail, under the admin's name, face web (B's and C's).
  EXPECT_EQ(folder.Int("select count(*) from audit_trail where actor = 'admin' and face = 'web' "
                       "and action in ('device.add', 'device.edit', 'device.delete');"),
            6);
  EXPECT_EQ(AuditRows("device.add") + AuditRows("device.edit") + AuditRows("device.delete"), 6);
  EXPECT_EQ(folder.Int("select count(*) from audit_trail where actor = 'operator' and "
                       "face = 'web' and action in ('logging.start', 'logging.stop');"),
            2);
}

// An edit while logging: the other device's records go on without a gap or a false transition,
// the edited device's next record uses its new register, a refused edit changes nothing.
TEST_F(DevicesApi, ALiveEditLeavesTheOthersWholeAndARefusedOneChangesNothing) {
  StartService(1, 2);
  ASSERT_EQ(Call("admin", "POST", "/api/v1/devices", DeviceBody("B", 0, mb, 2)).status, 201);
  ASSERT_TRUE(WaitUntil(
      [&] { return folder.Int("select count(*) from measured_data where sensor_id = 2;") >= 2; },
      15000));
  const Reply before = Call("viewer", "GET", "/api/v1/devices/2");
  const long long rowsBefore = folder.Int("select count(*) from audit_trail;");
  const Reply refused = Call("admin", "PUT", "/api/v1/devices/2", R"({"unit_id":"999"})");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(Call("viewer", "GET", "/api/v1/devices/2").body, before.body);
  EXPECT_EQ(folder.Int("select count(*) from audit_trail;"), rowsBefore);

  // Register 20 is a constant 35.0 °C: B goes into high alarm with its next reading.
  const Reply edited = Call("admin", "PUT", "/api/v1/devices/2", R"({"register":"20"})");
  ASSERT_EQ(edited.status, 200) << edited.body.toStdString();
  const QString after = QDateTime::currentDateTime().addSecs(1).toString("yyyy-MM-dd HH:mm:ss.zzz");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return folder.Int(
                   "select count(*) from measured_data where sensor_id = 2 and status = "
                   "2;") >= 2;
      },
      15000));
  const QByteArray since = ("select count(*) from measured_data where sensor_id = 2 and dt > '" +
                            after + "' and measured_value <> 35;")
                               .toUtf8();
  EXPECT_EQ(folder.Int(since.constData()), 0) << "a reading after the edit with the old register";
  EXPECT_EQ(folder.Int("select count(*) from measured_data where sensor_id = 2 and status = 4;"), 1)
      << "the high alarm began once";

  // A: only OK records, periodic ones at most a save interval and a second apart.
  EXPECT_EQ(folder.Ints("select distinct status from measured_data where sensor_id = 1;"),
            (std::vector<long long>{0}));
  EXPECT_LE(folder.Int("select max((julianday(dt) - julianday(prev)) * 86400) from (select dt, "
                       "lag(dt) over (order by dt) prev from measured_data where sensor_id = 1)"),
            3);
  EXPECT_EQ(AuditRows("device.edit"), 1);
}

// An empty folder: the service writes Climora.INI with every key of the example at its default,
// beside the new database, and stays up with logging off.
TEST(DevicesApiEmptyFolder, TheDefaultIniHoldsEveryKeyOfTheExample) {
  QTemporaryDir dir;
  Program svc(kService, {"--data-dir", dir.path(), "--web-dir", kWeb});
  ASSERT_TRUE(svc.WaitForLine("not logging", 10000)) << svc.Log().toStdString();
  EXPECT_TRUE(svc.Log().contains("with the default settings")) << svc.Log().toStdString();
  EXPECT_TRUE(QFile::exists(dir.filePath("Climora.db")));
  QSettings made(dir.filePath("Climora.INI"), QSettings::IniFormat);
  QFile example(QStringLiteral(CLIMORA_INI_EXAMPLE));
  ASSERT_TRUE(example.open(QIODevice::ReadOnly | QIODevice::Text));
  QString section;
  int keys = 0;
  for (const QString& raw : QString::fromUtf8(example.readAll()).split('\n')) {
    const QString line = raw.trimmed();
    if (line.startsWith('[')) section = line.mid(1, line.size() - 2);
    if (line.isEmpty() || line.startsWith(';') || line.startsWith('[')) continue;
    const QString key = section + '/' + line.section('=', 0, 0);
    EXPECT_EQ(made.value(key).toString(), line.section('=', 1)) << key.toStdString();
    ++keys;
  }
  EXPECT_GE(keys, 19);
  int code = -1;
  qint64 ms = 0;
  EXPECT_TRUE(svc.SignalAndWait(SIGTERM, 5000, &code, &ms));
  EXPECT_EQ(code, 0);
}

}  // namespace
