// Condition evaluation and the choice of e-mails of one dispatch.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <thread>

#include "acquisition/Evaluation.h"
#include "notify/Conditions.h"
#include "notify/Dispatch.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

// The values are the third field of ConditionEvent, its alarm kind. EachCodeMeetsOnlyItsKind loops
// over 0 to 4, so a new kind needs that loop widened too.
enum Kind { kStop = 0, kLow = 1, kHigh = 2, kComm = 3, kSensor = 4 };

// One fixed time for every pass, so the lines built by Line match the ones EvaluateConditions
// formats for the same pass.
const QDateTime kTime(QDate(2024, 3, 5), QTime(14, 30, 0));

// Expected lines go through the same NotificationLine as the code under test, so only the device
// and the message differ between expectations.
QString Line(const QString& device, const QString& text) {
  return NotificationLine(kTime, device, text);
}

// Devices in list order; codes[row] is the event code of that row.
struct Pass {
  // Rows are 1-based against this list: Code(1, …) is A, Code(2, …) is B and Code(3, …) is C. Row
  // 0 is never used.
  QStringList names = {"A", "B", "C"};
  // Zero-initialised, so a device whose row is not set reads code 0, which meets only kStop as
  // "Value OK".
  std::array<int, 256> codes{};
  // Returning *this lets a whole pass be written as one expression, such as Pass().Code(1,
  // 4).Code(2, 0).
  Pass& Code(int row, int code) {
    codes[size_t(row)] = code;
    return *this;
  }
};

// Passes no reasons argument. Only CommErrorLineCarriesItsReason calls EvaluateConditions directly
// with one.
std::vector<QStringList> Evaluate(const std::vector<ConditionEvent>& table, const Pass& p,
                                  int grouping) {
  return EvaluateConditions(table, p.names, p.codes, kTime, grouping);
}

}  // namespace

TEST(MatchConditionEvent, EachCodeMeetsOnlyItsKind) {
  struct Case {
    int code;
    int kind;  // -1: meets none
    bool fresh;
    const char* text;
  };
  // Codes 0 to 2 describe a state that holds, so they are never fresh. Codes 3 to 6, -100 and -101
  // mark a change, so they are fresh when met. The remaining codes meet no kind at all.
  const std::vector<Case> cases = {
      {0, kStop, false, "Value OK"},
      {1, kLow, false, "Value below the lower limit"},
      {2, kHigh, false, "Value above the upper limit"},
      {3, kLow, true, "Alarm -> Low limit exceeded"},
      {4, kHigh, true, "Alarm -> High limit exceeded"},
      {5, kStop, true, "Return from alarm low -> OK"},
      {6, kStop, true, "Return from alarm high -> OK"},
      {-100, kComm, true, "Communication error"},
      {-101, kSensor, true, "Sensor error"},
      {-104, -1, true, ""},
      {-102, -1, false, ""},  // an error that goes on is no new error
      {-103, -1, false, ""},
      {-105, -1, false, ""},
      {77, -1, false, ""},
  };
  for (const Case& c : cases) {
    // Each code is tried against all five kinds, which also proves it meets no kind other than its
    // own.
    for (int kind = 0; kind <= 4; ++kind) {
      // met starts true and fresh starts false. A miss must clear met and return an empty text; a
      // fresh match must set fresh.
      bool met = true;
      bool fresh = false;
      const QString text = MatchConditionEvent({1, "A", kind}, c.code, met, fresh);
      const bool shouldMeet = kind == c.kind;
      EXPECT_EQ(met, shouldMeet) << c.code << " kind " << kind;
      EXPECT_EQ(fresh, shouldMeet && c.fresh) << c.code << " kind " << kind;
      EXPECT_EQ(text, shouldMeet ? QString::fromLatin1(c.text) : QString()) << c.code;
    }
  }
  // the flags only move one way
  bool met = false;
  bool fresh = true;
  // A matching code leaves met false and fresh true, so one pair of flags can be carried across
  // all events of a condition: met stays true only if every event matched, and fresh turns true if
  // any event was fresh.
  MatchConditionEvent({1, "A", kStop}, 0, met, fresh);
  EXPECT_FALSE(met);
  EXPECT_TRUE(fresh);
}

TEST(EvaluateConditions, HighAlarmOfOneDeviceWhileAnotherIsOk) {
  const std::vector<ConditionEvent> table = {{1, "A", kHigh}, {1, "B", kStop}};
  // A at 4 is a fresh high alarm and B at 0 meets kStop. The condition is met and fresh, giving
  // one mail with the lines in table order.
  const auto mails = Evaluate(table, Pass().Code(1, 4).Code(2, 0), kAllInOneEmail);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0],
            QStringList({Line("A", "Alarm -> High limit exceeded"), Line("B", "Value OK")}));
  // later passes: still met, but nothing fresh
  EXPECT_TRUE(Evaluate(table, Pass().Code(1, 2).Code(2, 0), kAllInOneEmail).empty());
  // B out of its limits: not met
  EXPECT_TRUE(Evaluate(table, Pass().Code(1, 4).Code(2, 1), kAllInOneEmail).empty());
}

TEST(EvaluateConditions, CommErrorIsMetOnlyWhenItStarts) {
  const std::vector<ConditionEvent> table = {{1, "C", kComm}};
  // -100 is the start of the error and meets kComm. -102, the error going on, meets no kind, so
  // the condition is not met.
  EXPECT_EQ(Evaluate(table, Pass().Code(3, -100), kAllInOneEmail).size(), 1u);
  EXPECT_TRUE(Evaluate(table, Pass().Code(3, -102), kAllInOneEmail).empty());
}

// A communication error's line says why it began; other lines stay as they were.
TEST(EvaluateConditions, CommErrorLineCarriesItsReason) {
  const std::vector<ConditionEvent> table = {{1, "A", kHigh}, {1, "C", kComm}};
  const Pass p = Pass().Code(1, 4).Code(3, -100);
  // Reasons are indexed by the same rows as codes, so index 3 belongs to C. A's reason at index 1
  // is ignored because A's line is not a communication error.
  const QString reasons[] = {"", "no answer within the timeout", "", "no connection: refused"};
  const auto mails = EvaluateConditions(table, p.names, p.codes, kTime, kAllInOneEmail, reasons);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0], QStringList({Line("A", "Alarm -> High limit exceeded"),
                                   Line("C", "Communication error (no connection: refused)")}));
}

TEST(EvaluateConditions, Groupings) {
  // condition 1 fires with two lines, condition 2 with one, condition 3 does not fire
  const std::vector<ConditionEvent> table = {
      {1, "A", kHigh}, {1, "C", kLow}, {2, "B", kStop}, {3, "A", kStop}, {3, "B", kStop}};
  // A=4 (fresh high), B=6 (fresh return to OK), C=1 (below the limit). Condition 1 is met and
  // fresh through A. Condition 2 is met and fresh through B. Condition 3 fails because code 4 does
  // not meet kStop.
  const Pass p = Pass().Code(1, 4).Code(2, 6).Code(3, 1);
  const QString a = Line("A", "Alarm -> High limit exceeded");
  const QString c = Line("C", "Value below the lower limit");
  const QString b = Line("B", "Return from alarm high -> OK");
  struct Case {
    int grouping;
    std::vector<QStringList> mails;
  };
  // The same three fired lines are split three ways: all in one mail, one mail per condition, or
  // one mail per line.
  for (const Case& k : std::vector<Case>{{kAllInOneEmail, {{a, c, b}}},
                                         {kEmailPerCondition, {{a, c}, {b}}},
                                         {kEmailPerEvent, {{a}, {c}, {b}}}})
    EXPECT_EQ(Evaluate(table, p, k.grouping), k.mails) << k.grouping;
}

TEST(EvaluateConditions, DeviceMissingFromTheListKeepsTheConditionFromFiring) {
  const std::vector<ConditionEvent> table = {
      {1, "A", kHigh}, {1, "Gone", kStop}, {1, "C", kStop}, {2, "Gone", kStop}, {2, "C", kStop}};
  // "Gone" is not in names, so conditions 1 and 2 cannot be met, although A (4) and C (5) are both
  // fresh.
  EXPECT_TRUE(Evaluate(table, Pass().Code(1, 4).Code(3, 5), kAllInOneEmail).empty());
  // a missing device does not hide the devices after it from other conditions
  const std::vector<ConditionEvent> other = {{1, "Gone", kStop}, {2, "C", kStop}};
  // Condition 2, whose only device C is found, still fires even though condition 1 before it names
  // a missing device.
  EXPECT_EQ(Evaluate(other, Pass().Code(3, 5), kAllInOneEmail).size(), 1u);
}

TEST(BuildDispatch, WhatEachOptionSends) {
  const QStringList lines = {"l1", "l2", "l3"};
  const std::vector<QStringList> fired = {{"c1"}, {"c2"}};
  // pending is copied into the lambda and handed back after BuildDispatch, so the test sees what
  // BuildDispatch left in it. evaluated records whether the condition callback ran.
  auto run = [&](int option, int grouping, QStringList pending, bool* evaluated = nullptr) {
    NotificationSettings s;
    s.mailOption = option;
    s.grouping = grouping;
    auto batch = BuildDispatch(s, pending, [&] {
      if (evaluated) *evaluated = true;
      return fired;
    });
    return std::make_pair(batch, pending);
  };
  {
    auto [batch, left] = run(kDoNotSend, kAllInOneEmail, lines);
    EXPECT_FALSE(batch.has_value());
    EXPECT_EQ(left, lines);  // stays pending
  }
  for (int option : {kSendImmediately, kSendOnConditions}) {
    bool evaluated = false;
    // With nothing pending, neither option calls the callback.
    auto [batch, left] = run(option, kAllInOneEmail, {}, &evaluated);
    EXPECT_FALSE(batch.has_value()) << "no line, no connection";
    EXPECT_FALSE(evaluated);
  }
  {
    // Sending immediately groups the pending lines themselves. With all-in-one that is one mail of
    // three lines, and it empties pending.
    auto [batch, left] = run(kSendImmediately, kAllInOneEmail, lines);
    ASSERT_TRUE(batch.has_value());
    EXPECT_EQ(batch->mails, std::vector<QStringList>({lines}));
    EXPECT_TRUE(left.isEmpty());
  }
  {
    auto [batch, left] = run(kSendImmediately, kEmailPerEvent, lines);
    EXPECT_EQ(batch->mails, std::vector<QStringList>({{"l1"}, {"l2"}, {"l3"}}));
  }
  {
    // On conditions the mails are the callback's result, not the pending lines, yet pending is
    // still consumed.
    auto [batch, left] = run(kSendOnConditions, kEmailPerCondition, lines);
    EXPECT_EQ(batch->mails, fired);
    EXPECT_TRUE(left.isEmpty());
  }
}

// Within condition 2 the order is alpha, beta, zeta, although the ids are 2, 3 and 1. The rows are
// ordered by device name, not by id. The return value is the row count.
TEST(LoadConditionEventTable, OrderedByConditionThenLikeTheDeviceList) {
  QTemporaryDir dir;
  storage::Connection db("DBConnection", dir.filePath("Climora.db"));
  storage::SetUpSchema(db);
  db.Exec(
      "insert into sensor ( id, name, units, register, serial_port, ip_address, tcp_port, "
      "unit_id ) values ( 1, 'zeta', 'C', '1', 'x', 'x', 'x', '1' ), ( 2, 'alpha', '%', "
      "'2', 'x', 'x', 'x', '1' ), ( 3, 'beta', 'C', '3', 'x', 'x', 'x', '1' );");
  db.Exec("insert into mail_cnd_list ( id, name ) values ( 1, 'one' ), ( 2, 'two' );");
  // The rows are inserted out of order, so only sorting can produce the expected list.
  db.Exec(
      "insert into mail_cnd ( sensor_id, condition_id, alarm ) values ( 1, 2, 2 ), "
      "( 3, 2, 0 ), ( 2, 2, 1 ), ( 1, 1, 3 );");
  // The lock is recursive, so a relock on this thread would succeed. That is why another thread
  // must hold it below.
  QRecursiveMutex lock;
  std::vector<ConditionEvent> table;
  ASSERT_EQ(LoadConditionEventTable(db, lock, table), 4);
  QStringList got;
  for (const ConditionEvent& e : table)
    got << QStringLiteral("%1:%2:%3").arg(e.conditionId).arg(e.deviceName).arg(e.alarm);
  EXPECT_EQ(got, QStringList({"1:zeta:3", "2:alpha:1", "2:beta:0", "2:zeta:2"}));

  // the device list is being changed on another thread: nothing is read
  std::atomic<bool> held{false}, release{false};
  // The other thread holds the lock until release is set. The busy wait on held makes sure the
  // load runs while the lock is taken.
  std::thread other([&] {
    lock.lock();
    held = true;
    while (!release) std::this_thread::yield();
    lock.unlock();
  });
  while (!held) std::this_thread::yield();
  // It must return 0 instead of waiting. release is set only after this call, so waiting would
  // hang the test.
  EXPECT_EQ(LoadConditionEventTable(db, lock, table), 0);
  release = true;
  other.join();
}
