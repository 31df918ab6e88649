// Acknowledgements on a real database file: which record an open alarm answers, what is
// refused, and that every acknowledgement is in the audit trail with its whole chain.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "accounts/Audit.h"
#include "notify/AlarmAcks.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

// Each test uses a fresh database file in its own temporary directory, with the schema set up
// before any record is inserted.
class AlarmAckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<storage::Connection>(QStringLiteral("ack"), dir.filePath("Climora.db"));
    storage::SetUpSchema(*db);
  }
  // Inserts one measured_data row with alarm 0 and returns its id from LastInsertId. That is the
  // id that Acknowledge, OpenAlarm and AlarmById work with.
  long long Record(int sensor, const char* dt, int status, double value = 1.0) {
    storage::Statement s(*db,
                         "insert into measured_data ( sensor_id, dt, measured_value, status, "
                         "alarm ) values ( :Ps, :Pdt, :Pv, :Pst, 0 );");
    s.BindInt("Ps", sensor).BindText("Pdt", QString::fromLatin1(dt)).BindDouble("Pv", value);
    s.BindInt("Pst", status).Execute();
    return db->LastInsertId();
  }
  // Every acknowledgement has the same actor, face and fixed time, so the first test can compare
  // the stored time as text. Only the record id and comment vary.
  alarms::AckResult Ack(long long id, const QString& comment = QStringLiteral("door shut")) {
    return alarms::Acknowledge(*db, id, QStringLiteral("otto"), QStringLiteral("web"), comment,
                               QDateTime(QDate(2026, 3, 1), QTime(10, 5)));
  }
  QTemporaryDir dir;
  std::unique_ptr<storage::Connection> db;
};

// Sensor 1 has two status-4 records. The later one shares its time with a status-2 periodic
// record, yet it is the one expected as the open alarm of state 2.
TEST_F(AlarmAckTest, OpenAlarmIsTheNewestBeginningOfTheStateAndAnAckIsKept) {
  const long long oldHigh = Record(1, "2026-03-01 08:00:00.000", 4);
  Record(1, "2026-03-01 08:10:00.000", 6);
  Record(1, "2026-03-01 09:00:00.000", 2);  // a periodic record in high alarm
  const long long high = Record(1, "2026-03-01 09:00:00.000", 4);
  const long long error = Record(2, "2026-03-01 09:30:00.000", -101, -101.0);

  EXPECT_EQ(alarms::OpenAlarm(*db, 1, 2)->recordId, high);
  EXPECT_EQ(alarms::OpenAlarm(*db, 2, 4)->recordId, error);
  EXPECT_FALSE(alarms::OpenAlarm(*db, 1, 0));  // normal: nothing open
  EXPECT_FALSE(alarms::OpenAlarm(*db, 1, 1));  // no low alarm stored
  EXPECT_FALSE(alarms::OpenAlarm(*db, 1, 2)->ack);

  // Acknowledging it must leave the earlier status-4 record unacknowledged.
  ASSERT_EQ(Ack(high), alarms::AckResult::kDone);
  const auto open = alarms::OpenAlarm(*db, 1, 2);
  ASSERT_TRUE(open->ack);
  EXPECT_EQ(open->ack->actor.toStdString(), "otto");
  EXPECT_EQ(open->ack->comment.toStdString(), "door shut");
  EXPECT_EQ(open->ack->dt.toStdString(), "2026-03-01 10:05:00");
  EXPECT_EQ(alarms::LastAlarm(*db, 1)->recordId, high);  // what a device back to OK shows
  EXPECT_FALSE(alarms::AlarmById(*db, oldHigh)->ack);    // an older alarm is its own
}

// One valid acknowledgement and then five refused ones. Afterwards there is still exactly one
// alarm_ack row and one audit row, so no refusal writes to either table.
TEST_F(AlarmAckTest, RefusalsLeaveNoRowAndNoTrail) {
  const long long low = Record(1, "2026-03-01 08:00:00.000", 3);
  const long long periodic = Record(1, "2026-03-01 08:01:00.000", 1);
  const long long end = Record(1, "2026-03-01 08:02:00.000", 5);
  // This must succeed first, so the "again" case has an acknowledgement to collide with.
  ASSERT_EQ(Ack(low), alarms::AckResult::kDone);
  struct Case {
    long long id;
    QString comment;
    alarms::AckResult want;
  } cases[] = {
      {low, "again", alarms::AckResult::kAlreadyAcknowledged},
      {periodic, "x", alarms::AckResult::kNotAnAlarm},
      {end, "x", alarms::AckResult::kNotAnAlarm},
      {9999, "x", alarms::AckResult::kNoRecord},
      {low, QString(alarms::kMaxCommentLength + 1, 'c'), alarms::AckResult::kCommentTooLong},
  };
  for (const Case& c : cases) EXPECT_EQ(Ack(c.id, c.comment), c.want) << c.id;

  storage::Statement acks(*db, "select count(*) from alarm_ack;");
  ASSERT_TRUE(acks.Next());
  EXPECT_EQ(acks.Int(0), 1);
  storage::Statement trail(*db, "select actor, face, action, object, after_json from audit_trail;");
  ASSERT_TRUE(trail.Next());
  EXPECT_EQ(trail.Text(0).toStdString(), "otto");
  EXPECT_EQ(trail.Text(1).toStdString(), "web");
  EXPECT_EQ(trail.Text(2).toStdString(), alarms::kActionAlarmAck);
  EXPECT_EQ(trail.Text(3), QStringLiteral("alarm %1").arg(low));
  EXPECT_TRUE(trail.Text(4).contains("door shut"));
  EXPECT_FALSE(trail.Next());
  // Verify checks the whole chain of the audit trail after the single acknowledgement row.
  EXPECT_TRUE(accounts::Verify(*db).Whole());
}

// SetDelayMinutes overwrites by device: device 7 goes from 5 to 10. Setting 0 drops device 3 from
// AllDelays, and a device never set reads 0.
TEST_F(AlarmAckTest, DelaysAreASideTableByDevice) {
  EXPECT_EQ(alarms::DelayMinutes(*db, 7), 0);
  alarms::SetDelayMinutes(*db, 7, 5);
  alarms::SetDelayMinutes(*db, 3, 2);
  alarms::SetDelayMinutes(*db, 7, 10);
  EXPECT_EQ(alarms::DelayMinutes(*db, 7), 10);
  alarms::SetDelayMinutes(*db, 3, 0);
  EXPECT_EQ(alarms::AllDelays(*db), (std::vector<std::pair<int, int>>{{7, 10}}));
}

}  // namespace
