// The dispatch after a polling pass, against a local SMTP server with STARTTLS and AUTH LOGIN.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "SmtpTestServer.h"
#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "notify/Conditions.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "notify/Notifier.h"
#include "desktop/notify/Ntfmailconfig.h"
#include "desktop/shell/AppContext.h"
#include "common/IniFile.h"
#include "desktop/shell/Prompter.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

namespace {

const QString kUser = QStringLiteral("logger@example.com");
const QString kPassword = QStringLiteral("secret");
const QString kSendingError = QStringLiteral(
    "Error: e-mail sending. Check e-mail settings in the Notification e-mail configuration.");

class SmtpDispatchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { certs = new TestCertificates; }
  static void TearDownTestSuite() {
    delete certs;
    certs = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(certs->error.isEmpty()) << certs->error.toStdString();
    ctx.dbPath = dir.filePath("Climora.db");
    ctx.iniPath = dir.filePath("Climora.INI");
    db = std::make_unique<storage::Connection>("DBConnection", ctx.dbPath);
    storage::SetUpSchema(*db);
    db->Exec(
        "insert into sensor ( id, name, units, register, serial_port, ip_address, "
        "tcp_port, unit_id ) values ( 1, 'A', 'C', '1', 'x', 'x', 'x', '1' ), ( 2, 'B', "
        "'C', '2', 'x', 'x', 'x', '1' ), ( 3, 'C', 'C', '3', 'x', 'x', 'x', '1' );");
    std::vector<DeviceRecord> rows(3);
    rows[0][kName] = "A";
    rows[1][kName] = "B";
    rows[2][kName] = "C";
    devices.Assign(rows);
    ctx.db = db.get();
    ctx.deviceListLock = &lock;
    ctx.devices = &devices;
    ctx.prompter = &prompter;
  }

  // Writes the settings, then creates the dialog that holds them, as at program start.
  void Configure(int option, int grouping, int port, const QString& user = kUser,
                 const QString& password = kPassword, bool withCa = true) {
    NotificationSettings s;
    s.mailOption = option;
    s.grouping = grouping;
    s.mail = {QStringLiteral("127.0.0.1:%1").arg(port), user, password,
              QStringLiteral("ops@example.org; chief@example.org")};
    IniFile ini(ctx.iniPath);
    NotificationSettingsFile(ini).Write(s);
    ini.WriteString("MS", "CA_FILE", withCa ? certs->caFile : QString());
    // A new dispatch, as at program start.
    notifier = std::make_unique<TNotifier>(ctx.dbPath, lock);
    QObject::connect(notifier.get(), &TNotifier::MailSendingFailed, notifier.get(),
                     [this](const QString& why, bool first) {
                       failures << why;
                       firstFailures += first ? 1 : 0;
                     });
    notifier->SetSettings(NotificationSettingsFile(ini).Read());
  }

  bool StartServer(bool tls = true) {
    QString err;
    const bool ok =
        tls ? server.Start(certs->certFile, certs->keyFile, &err) : server.Start({}, {}, &err);
    EXPECT_TRUE(ok) << err.toStdString();
    return ok;
  }

  // Condition id gets an event: sensor id (1 A, 2 B, 3 C) with an alarm kind.
  void AddConditionEvent(int id, int sensorId, int alarm) {
    db->Exec(
        QStringLiteral("insert or ignore into mail_cnd_list ( id, name ) values ( %1, 'c%1' );")
            .arg(id)
            .toUtf8());
    db->Exec(QStringLiteral("insert into mail_cnd ( sensor_id, condition_id, alarm ) values "
                            "( %1, %2, %3 );")
                 .arg(sensorId)
                 .arg(id)
                 .arg(alarm)
                 .toUtf8());
  }

  // One polling pass ends: the codes of the pass, the lines it collected, the dispatch.
  qint64 Pass(std::initializer_list<std::pair<int, int>> codes, const QStringList& lines) {
    for (auto [row, code] : codes) live.rowEvent[size_t(row)] = code;
    pending = lines;
    std::vector<ConditionDevice> devs;
    for (int row = 1; row < devices.RowCount(); ++row)
      devs.push_back({devices.Row(row).name(), live.rowEvent[size_t(row)], {}});
    QElapsedTimer t;
    t.start();
    notifier->Dispatch(pending, devs);
    return t.elapsed();
  }

  bool WaitIdle() {
    return WaitUntil([&] { return notifier->Idle(); }, 20000);
  }

  QStringList Bodies() {
    QStringList out;
    for (const QJsonObject& m : server.Events("message")) out << m.value("body").toString();
    return out;
  }

  static QString Body(const QStringList& lines) { return lines.join('\n') + '\n'; }

  static TestCertificates* certs;
  QTemporaryDir dir;
  AppContext ctx;
  std::unique_ptr<storage::Connection> db;
  QRecursiveMutex lock;
  DeviceTable devices;
  LiveTables live;
  QStringList pending;
  ScriptedPrompter prompter;
  SmtpTestServer server;
  std::unique_ptr<TNotifier> notifier;
  QStringList failures;
  int firstFailures = 0;
};

TestCertificates* SmtpDispatchTest::certs = nullptr;

}  // namespace

TEST_F(SmtpDispatchTest, ImmediateAllInOneMailOverTlsWithLogin) {
  ASSERT_TRUE(StartServer());
  Configure(kSendImmediately, kAllInOneEmail, server.port());
  const QStringList lines = {"05.03.24 14:30:00   A  -  Alarm -> High limit exceeded",
                             "05.03.24 14:30:01   B  -  Communication error"};
  EXPECT_LT(Pass({}, lines), 1000);
  EXPECT_TRUE(pending.isEmpty());
  ASSERT_TRUE(server.WaitFor("message", 1));
  ASSERT_TRUE(WaitIdle());

  const QJsonObject m = server.Events("message").first();
  EXPECT_TRUE(m.value("tls").toBool());
  EXPECT_EQ(m.value("subject").toString(), QStringLiteral("Climora notification"));
  EXPECT_EQ(m.value("body").toString(), Body(lines));
  EXPECT_EQ(m.value("rcpt").toVariant().toStringList(),
            QStringList({"ops@example.org", "chief@example.org"}));
  EXPECT_EQ(m.value("mail_from").toString(), kUser);
  EXPECT_EQ(m.value("sender").toString(), kUser);
  const auto auth = server.Events("auth");
  ASSERT_EQ(auth.size(), 1);
  EXPECT_EQ(auth[0].value("mechanism").toString(), QStringLiteral("LOGIN"));
  EXPECT_TRUE(auth[0].value("ok").toBool());
  EXPECT_EQ(server.Events("connect").size(), 1);
  EXPECT_TRUE(failures.isEmpty());
  EXPECT_TRUE(prompter.asked.empty());
}

TEST_F(SmtpDispatchTest, ImmediatePerEventMailsShareOneConnection) {
  ASSERT_TRUE(StartServer());
  Configure(kSendImmediately, kEmailPerEvent, server.port());
  const QString longLine = "01.01.24 00:00:01   " + QString(1500, 'x') + "  -  Sensor error";
  const QStringList lines = {"l1  -  Value OK", longLine, "l3 ünïcode  -  Sensor error"};
  Pass({}, lines);
  ASSERT_TRUE(server.WaitFor("message", 3));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Bodies(), QStringList({Body({lines[0]}), Body({lines[1]}), Body({lines[2]})}));
  EXPECT_EQ(server.Events("connect").size(), 1);
  EXPECT_EQ(server.Events("auth").size(), 1);
  for (const QJsonObject& m : server.Events("message")) EXPECT_EQ(m.value("conn").toInt(), 1);
}

TEST_F(SmtpDispatchTest, PassWithoutEventsOpensNoConnection) {
  ASSERT_TRUE(StartServer());
  for (int option : {kSendImmediately, kSendOnConditions}) {
    Configure(option, kAllInOneEmail, server.port());
    Pass({{1, 4}}, {});
    QThread::msleep(300);
    EXPECT_TRUE(notifier->Idle());
    EXPECT_TRUE(server.Events("connect").isEmpty()) << option;
  }
  Configure(kDoNotSend, kAllInOneEmail, server.port());
  Pass({}, {"kept"});
  EXPECT_EQ(pending, QStringList({"kept"}));  // sending off: the lines stay
  QThread::msleep(200);
  EXPECT_TRUE(server.Events("connect").isEmpty());
}

TEST_F(SmtpDispatchTest, ConditionOfHighAlarmAndValueOk) {
  ASSERT_TRUE(StartServer());
  AddConditionEvent(1, 1, 2);  // A "over high limit"
  AddConditionEvent(1, 2, 0);  // B "alarm stop"
  Configure(kSendOnConditions, kAllInOneEmail, server.port());

  Pass({{1, 4}, {2, 0}}, {"a line that only starts the evaluation"});
  ASSERT_TRUE(server.WaitFor("message", 1));
  ASSERT_TRUE(WaitIdle());
  const QStringList body = Bodies().first().split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(body.size(), 2);
  EXPECT_TRUE(body[0].endsWith("   A  -  Alarm -> High limit exceeded")) << body[0].toStdString();
  EXPECT_TRUE(body[1].endsWith("   B  -  Value OK")) << body[1].toStdString();
  EXPECT_TRUE(pending.isEmpty());

  // A stays high, B stays fine, another device causes a dispatch: met, but nothing fresh
  Pass({{1, 2}, {2, 0}, {3, -100}}, {"C  -  Communication error"});
  ASSERT_TRUE(server.WaitFor("connect", 2));
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(server.Events("message").size(), 1);
  EXPECT_TRUE(server.WaitFor("auth", 2, 3000));  // the connection was made, with login
  EXPECT_TRUE(failures.isEmpty());
}

TEST_F(SmtpDispatchTest, ConditionGroupings) {
  ASSERT_TRUE(StartServer());
  AddConditionEvent(1, 1, 2);  // A "over high limit"
  AddConditionEvent(1, 3, 3);  // C "comm error"
  AddConditionEvent(2, 2, 0);  // B "alarm stop"
  struct Case {
    int grouping;
    int mails;
  };
  int seen = 0;
  for (const Case& c :
       {Case{kAllInOneEmail, 1}, Case{kEmailPerCondition, 2}, Case{kEmailPerEvent, 3}}) {
    Configure(kSendOnConditions, c.grouping, server.port());
    Pass({{1, 4}, {2, 6}, {3, -100}}, {"x"});
    seen += c.mails;
    ASSERT_TRUE(server.WaitFor("message", seen)) << c.grouping;
    ASSERT_TRUE(WaitIdle());
    const QStringList bodies = Bodies().mid(seen - c.mails);
    ASSERT_EQ(bodies.size(), c.mails);
    const QString all = bodies.join(QString());
    // condition 1 (A, then C) before condition 2 (B), whatever the grouping
    EXPECT_LT(all.indexOf("A  -  Alarm -> High limit exceeded"),
              all.indexOf("C  -  Communication error"));
    EXPECT_LT(all.indexOf("C  -  Communication error"),
              all.indexOf("B  -  Return from alarm high -> OK"));
    if (c.grouping == kEmailPerCondition) {
      EXPECT_EQ(bodies[1].count('\n'), 1);
    }
  }
}

TEST_F(SmtpDispatchTest, EmptyUserNameSendsWithoutLogin) {
  ASSERT_TRUE(StartServer());
  Configure(kSendImmediately, kAllInOneEmail, server.port(), QString(), QString());
  Pass({}, {"line"});
  ASSERT_TRUE(server.WaitFor("message", 1));
  EXPECT_TRUE(server.Events("auth").isEmpty());
  EXPECT_TRUE(server.Events("message").first().value("sender").toString().isEmpty());
}

// Each failure is reported without holding up the pass, and the pass after it works as usual.
TEST_F(SmtpDispatchTest, FailuresGiveTheNoticeWhilePollingGoesOn) {
  struct Case {
    const char* name;
    bool tls;
    bool serverRuns;
    QString password;
    bool withCa;
  };
  for (const Case& c : {Case{"refused", true, false, kPassword, true},
                        Case{"no STARTTLS", false, true, kPassword, true},
                        Case{"wrong password", true, true, "wrong", true},
                        Case{"untrusted certificate", true, true, kPassword, false}}) {
    SCOPED_TRACE(c.name);
    firstFailures = 0;
    failures.clear();
    SmtpTestServer peer;
    int port = 0;
    if (c.serverRuns) {
      QString err;
      ASSERT_TRUE(c.tls ? peer.Start(certs->certFile, certs->keyFile, &err)
                        : peer.Start({}, {}, &err));
      port = peer.port();
    } else {
      QTcpServer probe;
      ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
      port = probe.serverPort();
    }
    Configure(kSendImmediately, kAllInOneEmail, port, kUser, c.password, c.withCa);
    EXPECT_LT(Pass({}, {"first"}), 1000);
    EXPECT_TRUE(pending.isEmpty());  // the lines of a failed dispatch are dropped
    ASSERT_TRUE(WaitUntil([&] { return !failures.isEmpty(); }, 20000));
    ASSERT_EQ(size_t(firstFailures), 1u);
    EXPECT_FALSE(failures[0].isEmpty());
    if (c.serverRuns) {
      EXPECT_TRUE(peer.Events("message").isEmpty());
      // the password never travels without TLS
      if (!c.tls) {
        EXPECT_TRUE(peer.Events("auth").isEmpty());
      }
    }

    Pass({}, {"second"});  // the next pass fails again: no second box while it goes on
    ASSERT_TRUE(WaitUntil([&] { return failures.size() == 2; }, 20000));
    EXPECT_EQ(size_t(firstFailures), 1u);
  }
}

TEST_F(SmtpDispatchTest, SilentServerHoldsUpNeitherThePassNorTheEnd) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  Configure(kSendImmediately, kEmailPerEvent, silent.serverPort());
  EXPECT_LT(Pass({}, {"a", "b"}), 1000);
  ASSERT_TRUE(WaitUntil([&] { return silent.hasPendingConnections(); }, 5000));
  EXPECT_FALSE(notifier->Idle());
  QElapsedTimer t;
  t.start();
  notifier.reset();
  EXPECT_LT(t.elapsed(), 3000);
}

// The last mail is delivered but the server never answers QUIT: closing still ends at once.
TEST_F(SmtpDispatchTest, ServerSilentAfterTheLastMailHoldsUpNeitherThePassNorTheEnd) {
  QString err;
  ASSERT_TRUE(server.Start(certs->certFile, certs->keyFile, &err, {"--silent-quit"}))
      << err.toStdString();
  Configure(kSendImmediately, kAllInOneEmail, server.port());
  EXPECT_LT(Pass({}, {"a"}), 1000);
  ASSERT_TRUE(WaitUntil([&] { return !server.Events("quit-ignored").isEmpty(); }, 10000));
  QElapsedTimer t;
  t.start();
  notifier.reset();
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_EQ(server.Events("message").size(), 1);
}

namespace {

// Through the logger's core: a device that stays in its alarm band keeps its "began" code
// while the value moves inside the hysteresis, yet the condition mail for it goes out once,
// not again whenever another device adds a line.
TEST_F(SmtpDispatchTest, AConditionMailsOnceForItsTransition) {
  ASSERT_TRUE(StartServer());
  db->Exec("update sensor set alarm_high = '30', alarm_low = '15', hysteresis = '1', "
           "displaying_format = '0.0', protocol = 'Modbus TCP', interface = 'Ethernet';");
  AddConditionEvent(1, 2, 2);  // B "over high limit"
  Configure(kSendOnConditions, kAllInOneEmail, server.port());
  IniFile ini(ctx.iniPath);
  LoggerCore core(ctx.dbPath);
  core.Notifier().SetSettings(NotificationSettingsFile(ini).Read());
  core.SetDevices(devicelist::Load(*db));
  auto device = [&](int id) {
    for (const DeviceRecord& d : core.Devices())
      if (d[kSensorId].toInt() == id) return d;
    return DeviceRecord();
  };
  auto pass = [&](std::initializer_list<std::pair<int, double>> readings) {
    TransitionRecord tr;
    for (auto [id, v] : readings)
      core.ApplyReading(device(id), Reading::Measured(v), QDateTime::currentDateTime(), tr);
    core.EndOfPass(QDateTime::currentDateTime());
  };
  pass({{1, 20.0}, {2, 35.0}});  // B begins its high alarm: one mail
  ASSERT_TRUE(server.WaitFor("message", 1));
  ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Idle(); }, 20000));
  pass({{1, 10.0}, {2, 30.5}});  // A begins a low alarm; B stays in the band above its limit
  ASSERT_TRUE(server.WaitFor("connect", 2));
  ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Idle(); }, 20000));
  EXPECT_EQ(server.Events("message").size(), 1) << "the alarm mail of B went out again";
  core.Shutdown();
}

}  // namespace

// The port has a field of its own; an older "host:port" still works, and the test mail tells
// the outcome in the server's or the transfer's words.
TEST_F(SmtpDispatchTest, PortFieldAndTestMail) {
  ASSERT_TRUE(StartServer());
  MailAccount a;
  a.caFile = certs->caFile;
  a.mail = {QStringLiteral("127.0.0.1"), kUser, kPassword, QStringLiteral("ops@example.org")};
  a.mail.port = server.port();
  EXPECT_EQ(SendTestMail(a).toStdString(), "");
  a.mail.host = QStringLiteral("127.0.0.1:%1").arg(server.port());  // the older form
  a.mail.port = 0;
  EXPECT_EQ(SendTestMail(a).toStdString(), "");
  ASSERT_TRUE(server.WaitFor("message", 2));
  EXPECT_TRUE(server.Events("message").first().value("body").toString().contains("Test message"));
  a.mail.password = QStringLiteral("wrong");
  EXPECT_FALSE(SendTestMail(a).isEmpty());
  a.mail.tls = kImplicitTls;  // the server speaks STARTTLS only: no mail goes out unencrypted
  a.mail.password = kPassword;
  EXPECT_FALSE(SendTestMail(a).isEmpty());
  EXPECT_EQ(server.Events("message").size(), 2);

  IniFile ini(ctx.iniPath);  // the fields are kept beside the older host
  NotificationSettings s;
  s.mail = a.mail;
  s.mail.port = 587;
  NotificationSettingsFile(ini).Write(s);
  const NotificationSettings r = NotificationSettingsFile(ini).Read();
  EXPECT_EQ(r.mail.port, 587);
  EXPECT_EQ(r.mail.tls, int(kImplicitTls));
  ini.WriteInt("MS", "PORT", 70000);
  EXPECT_EQ(NotificationSettingsFile(ini).Read().mail.port, 0);
}
