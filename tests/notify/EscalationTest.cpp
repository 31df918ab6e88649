// When alarms are notified, on an injected clock, as one table: the alarm kind (a high or low
// alarm with a delay, an error without one), acknowledged or not, ending early or not.
#include <gtest/gtest.h>

#include "notify/Escalation.h"

namespace {

using alarms::Step;

struct Case {
  const char* name;
  int delay;     // minutes
  int ackAt;     // minute of the acknowledgement; -1: never
  int endAt;     // minute the alarm ends; -1: never
  bool endTold;  // whether its end is worth notifying
  // The steps by minute (checked each minute from 0 to 40).
  std::vector<std::pair<int, Step>> want;
};

// Repeat every 10 minutes, escalate after 15, both counted from the first notification.
const Case kCases[] = {
    {"high, delay 5, never acknowledged",
     5,
     -1,
     -1,
     false,
     {{5, Step::kFirst},
      {15, Step::kRepeat},
      {20, Step::kEscalate},
      {30, Step::kRepeat},
      {40, Step::kRepeat}}},
    {"low, delay 5, acknowledged at 12", 5, 12, -1, false, {{5, Step::kFirst}}},
    {"low, delay 5, acknowledged during the delay", 5, 3, -1, false, {}},
    {"high, delay 5, ends during the delay", 5, -1, 4, false, {}},
    {"high, delay 5, ends at 17 unacknowledged",
     5,
     -1,
     17,
     true,
     {{5, Step::kFirst}, {15, Step::kRepeat}}},
    {"error, no delay, never acknowledged",
     0,
     -1,
     -1,
     false,
     {{0, Step::kFirst},
      {10, Step::kRepeat},
      {15, Step::kEscalate},
      {25, Step::kRepeat},
      {35, Step::kRepeat}}},
    {"error, no delay, acknowledged at 14",
     0,
     14,
     -1,
     false,
     {{0, Step::kFirst}, {10, Step::kRepeat}}},
    {"error, no delay, ends at 12", 0, -1, 12, true, {{0, Step::kFirst}, {10, Step::kRepeat}}},
};

TEST(EscalationTest, StepsByKindAcknowledgementAndEnd) {
  const QDateTime start(QDate(2026, 10, 25), QTime(1, 30));
  for (const Case& c : kCases) {
    int minute = 0;
    alarms::Escalation e([&] { return start.addSecs(minute * 60); });
    std::vector<std::pair<int, Step>> got;
    if (e.Began(4, c.delay, QStringLiteral("line"))) got.emplace_back(0, Step::kFirst);
    bool endTold = false;
    for (minute = 0; minute <= 40; ++minute) {
      if (minute == c.ackAt) e.Acknowledged(4);
      if (minute == c.endAt) endTold = e.Ended(4);
      for (const alarms::DueStep& d :
           e.Due({.repeatMinutes = 10, .escalateMinutes = 15, .secondRecipients = {}})) {
        EXPECT_EQ(d.sensorId, 4);
        EXPECT_EQ(d.line.toStdString(), "line");
        got.emplace_back(minute, d.step);
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(endTold, c.endTold) << c.name;
  }
}

TEST(EscalationTest, OffSettingsSendOnlyTheFirstAndANewAlarmStartsAfresh) {
  int minute = 0;
  const QDateTime start(QDate(2026, 3, 1), QTime(8, 0));
  alarms::Escalation e([&] { return start.addSecs(minute * 60); });
  EXPECT_TRUE(e.Began(1, 0, QStringLiteral("low")));
  EXPECT_FALSE(e.Began(2, 2, QStringLiteral("high")));
  EXPECT_TRUE(e.Due({}).empty());
  minute = 2;
  ASSERT_EQ(e.Due({}).size(), 1u);
  minute = 100;
  EXPECT_TRUE(e.Due({}).empty());
  e.Acknowledged(1);
  EXPECT_FALSE(e.Began(1, 1, QStringLiteral("low again")));  // a new one is not acknowledged
  EXPECT_TRUE(e.Due({}).empty());
  minute = 101;
  const auto due = e.Due({});
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].line.toStdString(), "low again");
}

}  // namespace
