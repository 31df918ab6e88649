// Record deletion, by hand or automatic, deletes records only: the trail keeps every row and
// its chain, and the deletion itself is one more row.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRecursiveMutex>

#include "accounts/AuditWriter.h"
#include "audit_TestDb.h"
#include "devices/DeviceList.h"
#include "reports/RecordCleanup.h"
#include "service/AutoDeletion.h"
#include "storage/Sqlcommands.h"
#include "support/TestUtil.h"

using namespace accounts;

namespace {

// A device with 40 records over the last 40 days and a trail of 5 rows.
struct DeletionDb : AuditDb {
  long long device = 0;
  DeletionDb() {
    DeviceRecord r;
    r[kName] = "Hall";
    r[kRegister] = "1";
    EXPECT_EQ(devicelist::Insert(*db, r), "");
    device = db->LastInsertId();
    // Records sit at now minus 1 to 40 days, all earlier than Tomorrow(), so every deletion below
    // removes all 40.
    const QDateTime now = QDateTime::currentDateTime();
    for (int day = 1; day <= 40; ++day) {
      storage::Statement s(*db, Sqlcommands::L1);
      s.BindInt("Psensorid", device).BindDateTime("Pdt", now.addDays(-day));
      s.BindDouble("Pmeasuredvalue", 20).BindInt("Pstatus", 0).BindInt("Palarm", 0).Execute();
    }
    AppendRows(5);
  }
  long long Records() { return Int("select count(*) from measured_data"); }
  // Pairs each id with its hash, so any changed or removed row alters this list.
  QStringList Trail() { return Texts("select id || ' ' || hash from audit_trail order by id"); }
};

QDateTime Tomorrow() {
  return QDateTime::currentDateTime().addDays(1);
}

// Each way runs on a fresh DeletionDb so that one deletion cannot affect the next.
TEST(AuditDeletion, EveryWayOfDeletingRecordsLeavesTheTrailWhole) {
  const struct {
    const char* name;
    std::function<void(DeletionDb&)> remove;
  } ways[] = {
      {"interval",
       [](DeletionDb& t) {
         // ZeroDateTime() to tomorrow spans every record.
         EXPECT_EQ(
             reports::cleanup::DeleteInterval(*t.db, reports::cleanup::ZeroDateTime(), Tomorrow()),
             "");
       }},
      {"before",
       [](DeletionDb& t) { EXPECT_EQ(reports::cleanup::DeleteBefore(*t.db, Tomorrow()), ""); }},
      {"in batches",
       [](DeletionDb& t) {
         long long deleted = 0;
         EXPECT_EQ(reports::cleanup::DeleteBeforeInBatches(
                       *t.db, Tomorrow(), 7, [] { return true; }, deleted),
                   "");
         EXPECT_EQ(deleted, 40);
       }},
      {"with the device",
       [](DeletionDb& t) { devicelist::Remove(*t.db, QString::number(t.device)); }},
  };
  for (const auto& way : ways) {
    DeletionDb t;
    const QStringList before = t.Trail();
    ASSERT_EQ(t.Records(), 40);
    way.remove(t);
    EXPECT_EQ(t.Records(), 0) << way.name;
    // The trail is byte for byte unchanged: these deletions write no audit row of their own.
    EXPECT_EQ(t.Trail(), before) << way.name;
    EXPECT_TRUE(Verify(*t.db).Whole()) << way.name;
  }
}

TEST(AuditDeletion, TheWritersRowNamesTheRangeAndTheRowsDeleted) {
  DeletionDb t;
  AuditWriter w(*t.db, "desktop:ana", kFaceDesktop, t.dir.filePath("Climora.INI"));
  const QDateTime from(QDate(2024, 3, 1), QTime(0, 0)), to(QDate(2024, 3, 2), QTime(12, 0));
  // A deletion by hand writes its row even when nothing was deleted.
  w.RecordsDeleted(kActionRecordsDelete, TimeRange(from, to), 0, {});   // by hand: even none
  // An automatic deletion that deleted nothing and reports no error writes no row, so only two
  // rows follow id 5.
  w.RecordsDeleted(kActionRecordsAutoDelete, TimeBefore(from), 0, {});  // automatic: only some
  w.RecordsDeleted(kActionRecordsAutoDelete, TimeBefore(from), 12, "disk I/O error");
  // Times are written with milliseconds, the keys come out sorted, and the error appears only when
  // one is given.
  EXPECT_EQ(
      t.Texts("select action || ' ' || object || ' ' || after_json from audit_trail "
              "where id > 5 order by id"),
      (QStringList{
          R"(records.delete records {"deleted":0,"from":"2024-03-01 00:00:00.000","to":"2024-03-02 12:00:00.000"})",
          R"(records.auto_delete records {"before":"2024-03-01 00:00:00.000","deleted":12,"error":"disk I/O error"})"}));
  EXPECT_TRUE(Verify(*t.db).Whole());
}

// The service's hourly deletion on its own thread and connection.
TEST(AuditDeletion, TheServicesAutomaticDeletionWritesOneRowAndKeepsTheTrail) {
  DeletionDb t;
  const QStringList before = t.Trail();
  QRecursiveMutex lock;
  QStringList log;
  // Uses the database by its path and the shared lock. Log lines are collected to explain a
  // failure.
  AutoDeletion deletion(t.path, lock, [&](const QString& line) { log << line; });
  // Records from day 11 to day 40 are older than now minus 10 days and 60 seconds, so 30 go and 10
  // stay. The extra 60 seconds keep the day-10 record, taken slightly earlier, on the kept side.
  const QDateTime cutoff = QDateTime::currentDateTime().addDays(-10).addSecs(-60);
  // Run returns at once, so the test polls Busy() until the work finishes.
  ASSERT_TRUE(deletion.Run(cutoff));
  ASSERT_TRUE(WaitUntil([&] { return !deletion.Busy(); }, 20000));
  ASSERT_TRUE(deletion.Run(cutoff));  // nothing left before the cut-off: no row
  ASSERT_TRUE(WaitUntil([&] { return !deletion.Busy(); }, 20000));
  EXPECT_EQ(t.Records(), 10);
  const QStringList now = t.Trail();
  ASSERT_EQ(now.size(), before.size() + 1) << log.join('\n').toStdString();
  EXPECT_EQ(now.mid(0, before.size()), before);
  // Id 6 is the single row the deletion added after the fixture's 5.
  storage::Statement s(*t.db,
                       "select actor, face, action, object, before_json, after_json "
                       "from audit_trail where id = 6");
  ASSERT_TRUE(s.Next());
  EXPECT_EQ(QStringList({s.Text(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4)}),
            QStringList({"service", "service", "records.auto_delete", "records", ""}));
  // Parsed as objects so key order cannot matter. The cut-off appears exactly as FormatDateTime
  // writes it.
  EXPECT_EQ(QJsonDocument::fromJson(s.Text(5).toUtf8()).object(),
            QJsonObject({{"before", storage::FormatDateTime(cutoff)}, {"deleted", 30}}));
  EXPECT_TRUE(Verify(*t.db).Whole());
}

}  // namespace
