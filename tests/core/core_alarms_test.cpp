// Delay, repeat, escalation and acknowledgement as the core runs them, on an injected clock, with
// the webhook of a real HTTP server on loopback as the witness of what was notified; and the
// alarms open when the logging stopped, resumed from the records of a real database file.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "HttpCatcher.h"
#include "core/LoggerCore.h"
#include "notify/AlarmAcks.h"
#include "notify/Notifier.h"
#include "reader_test_support.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

namespace {

TEST(CoreAlarmsTest, DelayRepeatEscalationAndAcknowledgement) {
  QTemporaryDir dir;
  HttpCatcher server;
  LoggerCore core(dir.filePath("Climora.db"));
  core.SetDevices({MakeDevice("Fridge", 1), MakeDevice("Store", 2)});  // limits 20..30
  int minute = 0;
  const QDateTime start(QDate(2026, 10, 25), QTime(1, 0));
  core.SetAlarmClock([&] { return start.addSecs(minute * 60); });
  core.SetAlarmDelays({{1, 5}});
  NotificationSettings s;
  s.mailOption = kSendImmediately;
  s.escalation = {10, 15, {}};
  s.channels[size_t(channels::Kind::kWebhook)] = {
      true, channels::kAllEvents, server.Url("/hook"), {}, {}, 3, {}};
  core.Notifier().SetSettings(s);
  const DeviceRecord fridge = core.Devices().at(0), store = core.Devices().at(1);

  struct Step {
    int minute;
    const DeviceRecord* device;  // null: only the end of a pass
    double value;
    bool acknowledge = false;  // the fridge's alarm is taken
  };
  const Step steps[] = {
      {0, &fridge, 35.0}, {0, &store, -100.0},    {4, nullptr, 0},     {5, nullptr, 0},
      {10, nullptr, 0},   {12, nullptr, 0, true}, {15, nullptr, 0},    {20, &store, 25.0},
      {30, nullptr, 0},   {31, &fridge, 25.0},    {40, &fridge, 35.0}, {42, &fridge, 25.0},
      {60, nullptr, 0},
  };
  for (const Step& st : steps) {
    minute = st.minute;
    if (st.acknowledge) core.AlarmAcknowledged(1);
    TransitionRecord t;
    if (st.device) {
      ASSERT_TRUE(core.ApplyReading(
          *st.device,
          st.value == -100.0 ? Reading::Failed(-100, "Error") : Reading::Measured(st.value),
          start.addSecs(minute * 60), t));
    }
    core.EndOfPass(start.addSecs(minute * 60));
    ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Channels().Idle(); }));
  }
  QStringList got;
  for (const CaughtRequest& r : server.Requests()) {
    const QJsonObject o = QJsonDocument::fromJson(r.body).object();
    got << o.value("device").toString() + " " + o.value("event").toString();
  }
  EXPECT_EQ(got, (QStringList{
                     "Store error",     // minute 0: no delay
                     "Fridge alarm",    // minute 5: after its delay
                     "Store reminder",  // minute 10: repeat
                     "Store reminder",  // minute 15: escalation (acknowledged fridge: none)
                     "Fridge end",      // minute 31: its alarm was notified, so is its end
                 }))  // minute 40..42: an alarm within its delay, and its end, go nowhere
      << got.join(" | ").toStdString();
}

// The logging stopped at minute 20 with four devices in alarm and starts again at minute 25
// (repeat every 10 minutes, escalation after 60): each alarm's clock goes on from its beginning,
// taken from the records, and a notice that fell due while nothing ran goes out once.
TEST(CoreAlarmsTest, OpenAlarmsResumeFromTheRecordsAfterARestart) {
  QTemporaryDir dir;
  const QDateTime t0(QDate(2026, 3, 2), QTime(9, 0));
  {
    storage::Connection db("records", dir.filePath("Climora.db"));
    storage::SetUpSchema(db);
    alarms::SetUpAlarmTables(db);
    storage::Statement ins(db,
                           "insert into measured_data ( sensor_id, dt, measured_value, status, "
                           "alarm ) values ( :Pid, :Pdt, 0, :Pst, 0 );");
    auto log = [&](int id, int minute, int status) {
      ins.BindInt("Pid", id).BindDateTime("Pdt", t0.addSecs(minute * 60)).BindInt("Pst", status);
      ins.Execute();
      ins.Reset();
    };
    // Fridge (1), Store (2, acknowledged) and Shelf (4): high since minute 0; Cellar (3): a
    // communication error since minute -27, saved every 5 minutes with the same code; Door (5):
    // a low alarm that ended.
    for (int id : {1, 2, 4}) log(id, 0, 4);
    log(3, -27, -100);
    for (int m = -25; m <= 20; m += 5) {
      for (int id : {1, 2, 4}) log(id, m, m < 0 ? 0 : 2);
      log(3, m, -100);
    }
    log(5, 0, 3);
    log(5, 10, 5);
    log(5, 20, 0);
    db.Exec(
        "insert into alarm_ack ( record_id, actor, dt, comment ) select id, 'ada', dt, '' "
        "from measured_data where sensor_id = 2 and status = 4;");
  }
  HttpCatcher server;
  LoggerCore core(dir.filePath("Climora.db"));
  core.SetDevices({MakeDevice("Fridge", 1), MakeDevice("Store", 2), MakeDevice("Cellar", 3),
                   MakeDevice("Shelf", 4), MakeDevice("Door", 5)});
  int minute = 25;
  core.SetAlarmClock([&] { return t0.addSecs(minute * 60); });
  NotificationSettings s;
  s.escalation = {10, 60, {}};
  s.channels[size_t(channels::Kind::kWebhook)] = {
      true, channels::kAllEvents, server.Url("/hook"), {}, {}, 3, {}};
  core.Notifier().SetSettings(s);
  core.ResumeOpenAlarms();

  QStringList got;
  size_t seen = 0;
  auto pass = [&](int at, std::initializer_list<std::pair<int, double>> readings) {
    minute = at;
    for (auto [id, v] : readings) {
      TransitionRecord t;
      ASSERT_TRUE(
          core.ApplyReading(core.Devices().at(size_t(id - 1)),
                            v == -100.0 ? Reading::Failed(-100, "Error") : Reading::Measured(v),
                            t0.addSecs(minute * 60), t));
    }
    core.EndOfPass(t0.addSecs(minute * 60));
    ASSERT_TRUE(WaitUntil([&] { return core.Notifier().Channels().Idle(); }));
    const std::vector<CaughtRequest> all = server.Requests();
    for (size_t i = seen; i < all.size(); ++i) {
      const QJsonObject o = QJsonDocument::fromJson(all[i].body).object();
      got << QStringLiteral("%1 %2 %3")
                 .arg(at)
                 .arg(o.value("device").toString(), o.value("event").toString());
    }
    seen = all.size();
  };
  pass(25, {{1, 35.0}, {2, 35.0}, {3, -100.0}, {4, 25.0}, {5, 25.0}});
  pass(29, {});
  pass(30, {});
  pass(33, {});
  EXPECT_EQ(got, (QStringList{
                     "25 Cellar reminder",  // its repeat of minute 23 fell while nothing ran
                     "30 Fridge reminder",  // 0, 10, 20 were told before the stop; then 30
                     "33 Cellar reminder",  // every 10 minutes from its first notice at -27
                 }))  // Store: acknowledged; Shelf: reads normal again; Door: ended before
      << got.join(" | ").toStdString();
}

}  // namespace
