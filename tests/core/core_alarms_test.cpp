// Delay, repeat, escalation and acknowledgement as the core runs them, on an injected clock, with
// the webhook of a real HTTP server on loopback as the witness of what was notified.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include "HttpCatcher.h"
#include "core/LoggerCore.h"
#include "notify/Notifier.h"
#include "reader_test_support.h"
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

}  // namespace
