// A device's notification delay holds back every way an alarm is told, whatever the mail mode:
// the mail sent at once, the mail of a condition and the channels (a webhook here), all against
// real servers on loopback (SMTP with STARTTLS, HTTP). An alarm that ends within its delay is
// told nowhere. Its records are never held back: both transitions are handed to the store at
// once.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "HttpCatcher.h"
#include "SmtpTestServer.h"
#include "common/IniFile.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "notify/Notifier.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

namespace {

// One run of the loop: the mail option under test, the minute the reading falls back (if it does),
// and the mails and webhook calls expected once minute 6 has passed.
struct Case {
  const char* name;
  int mailOption;
  int endsAt;  // the minute the alarm ends; -1: it lasts
  int mails;
  QStringList hooks;  // "device event" of each webhook call
};

// Each mail option comes twice: once with the alarm still on when B's five-minute delay runs out,
// and once with it ending at minute 4, inside the delay. Only the lasting runs expect a webhook
// call, and a mail only when the option sends mail.
const Case kCases[] = {
    {"mail at once, lasts", kSendImmediately, -1, 1, {"B alarm"}},
    {"mail at once, ends within the delay", kSendImmediately, 4, 0, {}},
    {"conditions, lasts", kSendOnConditions, -1, 1, {"B alarm"}},
    {"conditions, ends within the delay", kSendOnConditions, 4, 0, {}},
    {"no mail, lasts", kDoNotSend, -1, 0, {"B alarm"}},
    {"no mail, ends within the delay", kDoNotSend, 4, 0, {}},
};

class NotifyDelay : public ::testing::Test {
 protected:
  // Device limits are high 30, low 15 and hysteresis 1, so 35 is over the high limit and 20 falls
  // back inside the band. The certificates must have loaded before the SMTP server can start with
  // them.
  void SetUp() override {
    ASSERT_TRUE(certs.error.isEmpty()) << certs.error.toStdString();
    QString err;
    ASSERT_TRUE(smtp.Start(certs.certFile, certs.keyFile, &err)) << err.toStdString();
    db = std::make_unique<storage::Connection>("setup", dir.filePath("Climora.db"));
    storage::SetUpSchema(*db);
    db->Exec(
        "insert into sensor ( id, name, units, register, serial_port, ip_address, tcp_port, "
        "unit_id, alarm_high, alarm_low, hysteresis, displaying_format, protocol, interface ) "
        "values ( 1, 'A', 'C', '1', 'x', 'x', 'x', '1', '30', '15', '1', '0.0', 'Modbus TCP', "
        "'Ethernet' ), ( 2, 'B', 'C', '2', 'x', 'x', 'x', '1', '30', '15', '1', '0.0', "
        "'Modbus TCP', 'Ethernet' );");
    // The condition: B over its high limit.
    db->Exec("insert into mail_cnd_list ( id, name ) values ( 1, 'B high' );");
    // Condition 1 watches sensor 2 (B) for alarm kind 2, so the conditions runs have a mail to
    // send.
    db->Exec("insert into mail_cnd ( sensor_id, condition_id, alarm ) values ( 2, 1, 2 );");
  }

  // Writing the settings to the INI and reading them back brings the CA file, stored under
  // MS/CA_FILE, into the returned settings. The webhook channel is set only on that read copy and
  // never goes through the file.
  NotificationSettings Settings(int option, const HttpCatcher& hook) {
    NotificationSettings s;
    s.mailOption = option;
    s.mail = {QStringLiteral("127.0.0.1:%1").arg(smtp.port()), "logger@example.com", "secret",
              "ops@example.org"};
    IniFile ini(dir.filePath("Climora.INI"));
    NotificationSettingsFile(ini).Write(s);
    ini.WriteString("MS", "CA_FILE", certs.caFile);
    s = NotificationSettingsFile(ini).Read();
    s.channels[size_t(channels::Kind::kWebhook)] = {
        true, channels::kAllEvents, hook.Url("/hook"), {}, {}, 3, {}};
    return s;
  }

  TestCertificates certs;
  SmtpTestServer smtp;
  QTemporaryDir dir;
  std::unique_ptr<storage::Connection> db;
};

TEST_F(NotifyDelay, EveryPathWaitsForTheDelayRecordsDoNot) {
  // The alarm clock returns start plus the loop's current minute, so the core measures the delay
  // in simulated minutes, not wall time.
  const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
  for (const Case& c : kCases) {
    // A new catcher for each run means the hook requests are this run's only. mailsBefore serves
    // the same purpose for the shared SMTP server, whose message count grows across runs.
    HttpCatcher hook;
    const qsizetype mailsBefore = smtp.Events("message").size();
    LoggerCore core(dir.filePath("Climora.db"));
    int minute = 0;
    core.SetAlarmClock([&] { return start.addSecs(minute * 60); });
    core.Notifier().SetSettings(Settings(c.mailOption, hook));
    core.SetDevices(devicelist::Load(*db));
    // Only device id 2 (B) is delayed, by 5 minutes from the alarm that starts at minute 0.
    core.SetAlarmDelays({{2, 5}});
    // Row 1 of the loaded list is B, the second sensor inserted.
    const DeviceRecord b = core.Devices().at(1);
    int records = 0;
    for (minute = 0; minute <= 6; ++minute) {
      // 35 at minute 0 starts the alarm. A lasting run sends 35 again at minute 3; an ending run
      // sends 20 at minute 4. Every other minute gives -1, meaning no reading is applied that
      // minute.
      const double v = minute == 0 || (minute == 3 && c.endsAt < 0) ? 35.0
                       : minute == c.endsAt                         ? 20.0
                                                                    : -1.0;
      TransitionRecord t;
      if (v >= 0.0) {
        ASSERT_TRUE(core.ApplyReading(b, Reading::Measured(v), start, t));
      }
      // A pending transition is one handed to the store. A lasting alarm gives one (its start) and
      // an ending one gives two, counted after the loop.
      records += t.pending ? 1 : 0;
      core.EndOfPass(start.addSecs(minute * 60));
      // The check waits for both the mail side and the channels to go idle, so anything sent too
      // early would already show in the counts below.
      ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Idle(); }, 20000)) << c.name;
      ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Channels().Idle(); })) << c.name;
      // Up to minute 4 the delay that began at minute 0 has not run out, so nothing may have gone
      // out by any path.
      if (minute < 5) {
        EXPECT_EQ(smtp.Events("message").size(), mailsBefore) << c.name << " at " << minute;
        EXPECT_TRUE(hook.Requests().empty()) << c.name << " at " << minute;
      }
    }
    // Waiting here lets a mail released at minute 5 or 6 arrive before it is counted.
    if (c.mails > 0) {
      EXPECT_TRUE(smtp.WaitFor("message", int(mailsBefore) + c.mails)) << c.name;
    }
    EXPECT_EQ(records, c.endsAt < 0 ? 1 : 2) << c.name;
    EXPECT_EQ(smtp.Events("message").size() - mailsBefore, c.mails) << c.name;
    QStringList hooks;
    for (const CaughtRequest& r : hook.Requests()) {
      const QJsonObject o = QJsonDocument::fromJson(r.body).object();
      // Each call's JSON body becomes "device event", e.g. "B alarm", to compare with the case.
      hooks << o.value("device").toString() + " " + o.value("event").toString();
    }
    EXPECT_EQ(hooks, c.hooks) << c.name;
    // The core is shut down before the next run opens another core on the same database file.
    core.Shutdown();
  }
}

}  // namespace
