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
    if (e.Began(4, 4, c.delay, QStringLiteral("line"))) got.emplace_back(0, Step::kFirst);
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
  EXPECT_TRUE(e.Began(1, 3, 0, QStringLiteral("low")));
  EXPECT_FALSE(e.Began(2, 4, 2, QStringLiteral("high")));
  EXPECT_TRUE(e.Due({}).empty());
  minute = 2;
  ASSERT_EQ(e.Due({}).size(), 1u);
  minute = 100;
  EXPECT_TRUE(e.Due({}).empty());
  e.Acknowledged(1);
  EXPECT_FALSE(e.Began(1, 3, 1, QStringLiteral("low again")));  // a new one is not acknowledged
  EXPECT_TRUE(e.Due({}).empty());
  minute = 101;
  const auto due = e.Due({});
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].line.toStdString(), "low again");
}

// Alarms open when the logging stopped, resumed at the restart (minute 25) from their records:
// their clock runs from their beginning (repeat every 10, escalation 60 minutes after the first
// notice), and of the notices that fell due while nothing ran one is sent.
struct ResumeCase {
  const char* name;
  int began, delay, stopped;  // minutes
  bool acknowledged;
  int firstReading;  // the code the first reading after the restart begins; 0: no alarm
  std::vector<std::pair<int, Step>> want;
};

const ResumeCase kResumes[] = {
    {"told before the stop: the next repeat on its clock",
     0,
     0,
     20,
     false,
     4,
     {{30, Step::kRepeat}, {40, Step::kRepeat}}},
    {"its delay ran out while stopped: the first notice now",
     18,
     5,
     20,
     false,
     4,
     {{25, Step::kFirst}, {33, Step::kRepeat}}},
    {"still within its delay: the first notice at its time",
     22,
     5,
     23,
     false,
     4,
     {{27, Step::kFirst}, {37, Step::kRepeat}}},
    {"a repeat fell due while stopped: one now",
     -27,
     0,
     20,
     false,
     4,
     {{25, Step::kRepeat}, {33, Step::kEscalate}}},
    {"stopped for hours: one escalation, no burst",
     -200,
     0,
     -180,
     false,
     4,
     {{25, Step::kEscalate}, {30, Step::kRepeat}, {40, Step::kRepeat}}},
    {"acknowledged before the stop: quiet", -200, 0, -180, true, 4, {}},
    {"the first reading shows no alarm: forgotten", -200, 0, -180, false, 0, {}},
    {"another kind begins: a new alarm",
     -200,
     0,
     -180,
     false,
     3,
     {{25, Step::kFirst}, {35, Step::kRepeat}}},
};

TEST(EscalationTest, AlarmsResumedAfterARestart) {
  const QDateTime t0(QDate(2026, 3, 1), QTime(8, 0));
  const alarms::EscalationSettings s{
      .repeatMinutes = 10, .escalateMinutes = 60, .secondRecipients = {}};
  for (const ResumeCase& c : kResumes) {
    int minute = 25;
    alarms::Escalation e([&] { return t0.addSecs(minute * 60); });
    e.Resume(4, 4, t0.addSecs(c.began * 60), c.delay, "line", t0.addSecs(c.stopped * 60),
             c.acknowledged);
    EXPECT_TRUE(e.Due(s).empty()) << c.name << ": nothing before the device is read";
    std::vector<std::pair<int, Step>> got;
    if (c.firstReading != 0 && e.Began(4, c.firstReading, 0, "new"))
      got.emplace_back(minute, Step::kFirst);
    e.Read(4);
    for (; minute <= 40; ++minute)
      for (const alarms::DueStep& d : e.Due(s)) {
        EXPECT_EQ(d.began, c.firstReading == 4 ? t0.addSecs(c.began * 60) : t0.addSecs(25 * 60))
            << c.name;
        got.emplace_back(minute, d.step);
      }
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
