// Periodic records: status codes, one dt per save, refused rows, and the save schedule of the
// redirection thread on an injected tick.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <climits>
#include <thread>

#include "acquisition/RecordStore.h"
#include "acquisition/Redir.h"
#include "acquisition/RedirSave.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

class PeriodicSave : public ::testing::Test {
 protected:
  PeriodicSave() {
    std::vector<DeviceRecord> rows;
    // Seven devices with sensor ids 11..17 and registers 1..7.
    for (int i = 1; i <= 7; ++i) rows.push_back(MakeDevice(QString::number(i), 10 + i, i));
    host = std::make_unique<TestHost>(rows);
    // row 1 never read; then normal, low, high, and the three errors
    const double values[] = {0.0, 25.0, 18.0, 35.0, -100.0, -101.0, -104.0};
    const int states[] = {0, 0, 1, 2, 3, 4, 5};
    for (int i = 0; i < 7; ++i) {
      host->live.rowValue[size_t(i + 1)] = values[i];
      host->live.rowStatus[size_t(i + 1)] = states[i];
      // Only rows 5..7 carry an error, equal to their value; the others have error 0, so their
      // state decides the periodic status.
      host->errors[size_t(i + 1)] = i >= 4 ? int(values[i]) : 0;
    }
  }
  TempDatabase db;
  std::unique_ptr<TestHost> host;
  const QDateTime saveTime{QDate(2024, 3, 4), QTime(5, 6, 7)};
  const int expectedStatus[7] = {0, 0, 1, 2, -100, -101, -104};
};

TEST_F(PeriodicSave, StatusCodesAndOneTimeForEveryRow) {
  // Both save modes must give the same result, each against a fresh database.
  for (SaveMode mode : {SaveMode::OneTransaction, SaveMode::CommitPerRow}) {
    TempDatabase fresh;
    storage::Connection c(QStringLiteral("DBConnectionRedir"), fresh.path);
    const SaveOutcome out = SavePeriodicRecords(c, host->TakeSaveRows(), saveTime, mode);
    EXPECT_EQ(out.saved, 7);
    const auto records = fresh.Records();
    ASSERT_EQ(records.size(), 7u);
    for (int i = 0; i < 7; ++i) {
      EXPECT_EQ(records[size_t(i)].sensorId, 11 + i);
      EXPECT_EQ(records[size_t(i)].status, expectedStatus[i]) << i;
      EXPECT_EQ(records[size_t(i)].alarm, 0);
      EXPECT_EQ(records[size_t(i)].dt, storage::FormatDateTime(saveTime));
      EXPECT_DOUBLE_EQ(records[size_t(i)].value, host->live.rowValue[size_t(i + 1)]);
    }
  }
}

TEST_F(PeriodicSave, RefusedRowSkipsOnlyItself) {
  storage::Connection c(QStringLiteral("DBConnectionRedir"), db.path);
  {
    // A record for sensor 13 already stored at saveTime makes the save refuse that one row, while
    // the other six are still written.
    storage::Statement s(c,
                         "insert into measured_data ( sensor_id, dt, measured_value, status, alarm "
                         ") values ( 13, :Pdt, 1.0, 1, 0 );");
    s.BindDateTime("Pdt", saveTime);
    s.Execute();
  }
  const SaveOutcome out = SavePeriodicRecords(c, host->TakeSaveRows(), saveTime);
  EXPECT_EQ(out.saved, 6);
  EXPECT_EQ(out.refused, 1);
  EXPECT_EQ(db.Records().size(), 7u) << "the earlier record and six of this save";
}

TEST(PeriodicStatusRule, TheErrorDecidesBetweenStateAndErrorCode) {
  struct Case {
    int error, state, status;
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 2}, {-100, 3, -100}, {-101, 4, -101}, {-104, 5, -104}};
  for (const Case& c : cases) EXPECT_EQ(PeriodicStatus(c.error, c.state), c.status) << c.error;
}

TEST(RedirectSchedule, SavesOnceTheTickExceedsEachMultiple) {
  TempDatabase db;
  TestHost host({MakeDevice("A", 1, 0), MakeDevice("B", 2, 1)});
  auto tick = std::make_shared<ManualTick>(5000);
  // The injected tick starts at 5000, so the schedule counts from there rather than from 0.
  TRedirect redirect(host, db.path, RedirectOptions{tick, {}});
  redirect.StartRedirect(30);
  // Gives the thread time to act; the negative checks depend on it.
  auto settle = [] { QThread::msleep(30); };
  tick->Set(5000 + 30000);
  settle();
  EXPECT_EQ(host.SaveCount(), 0u) << "exactly one interval is not yet a save";
  tick->Set(5000 + 30001);
  ASSERT_TRUE(WaitUntil([&] { return host.SaveCount() == 1; }, 2000));
  const auto records = db.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].dt, records[1].dt);
  EXPECT_EQ(records[0].dt,
            storage::FormatDateTime(host.Read<QDateTime>([&] { return host.saves[0]; })));
  tick->Set(5000 + 60001);
  ASSERT_TRUE(WaitUntil([&] { return host.SaveCount() == 2; }, 2000));
  // After the second save, start is 65000. At tick 195001 the saves come due with starts 95000,
  // 125000, 155000 and 185000 (the last elapsed is 10001), so four more saves make six.
  tick->Set(5000 + 90001 + 100000);  // a stall: the schedule catches up, one save per turn
  ASSERT_TRUE(WaitUntil([&] { return host.SaveCount() == 6; }, 2000));
  settle();
  EXPECT_EQ(host.SaveCount(), 6u);

  redirect.StopRedirect();
  ASSERT_TRUE(WaitUntil([&] { return redirect.State() == -1; }, 2000));
  // Restarting resets the schedule to the tick at Start, so the full interval plus one tick is
  // needed again.
  redirect.StartRedirect(30);
  tick->Advance(30000);
  settle();
  EXPECT_EQ(host.SaveCount(), 6u) << "no save within the first interval after Start";
  tick->Advance(1);
  ASSERT_TRUE(WaitUntil([&] { return host.SaveCount() == 7; }, 2000));
}

TEST(RedirectSchedule, RecordQueuedWhileStoppedGoesOutAfterStart) {
  TempDatabase db;
  TestHost host({MakeDevice("A", 1, 0)});
  TRedirect redirect(host, db.path);
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  // Queued before StartRedirect, so no connection may arrive within 100 ms; it arrives only once
  // the thread runs.
  redirect.EnqueueRedirect(
      {QStringLiteral("$P0"), QStringLiteral("127.0.0.1"), server.serverPort()});
  EXPECT_FALSE(server.waitForNewConnection(100));
  redirect.StartRedirect(30);
  EXPECT_TRUE(server.waitForNewConnection(3000));
}

}  // namespace

// The rows are fetched before the write lock is taken: another connection deleting old records
// at that moment must not wait for the save, nor the save for it.
class WritingUiHost : public TestHost {
 public:
  WritingUiHost(std::vector<DeviceRecord> rows, QString dbPath)
      : TestHost(std::move(rows)), dbPath_(std::move(dbPath)) {}
  QString uiError = QStringLiteral("not run");
  // Runs a delete from a second connection to completion before the rows are returned.
  // busy_timeout bounds its wait at 1 s, and any error it hits lands in uiError, which must end up
  // empty.
  std::vector<RowReading> TakeSaveRows() override {
    {
      std::thread ui([&] {
        storage::Connection c(QStringLiteral("DBConnection"), dbPath_);
        c.Exec("pragma busy_timeout = 1000;");
        uiError = storage::Guard([&] { c.Exec("delete from measured_data where dt < '2000';"); });
      });
      ui.join();
    }
    return TestHost::TakeSaveRows();
  }

 private:
  QString dbPath_;
};

TEST(PeriodicSaveLocking, UiThreadWritesWhileRowsAreFetched) {
  TempDatabase db;
  WritingUiHost host({MakeDevice("A", 1), MakeDevice("B", 2), MakeDevice("C", 3)}, db.path);
  storage::Connection c(QStringLiteral("DBConnectionRedir"), db.path);
  // TakeSaveRows is evaluated as an argument, so the delete has finished before
  // SavePeriodicRecords opens any write.
  const SaveOutcome out =
      SavePeriodicRecords(c, host.TakeSaveRows(), QDateTime(QDate(2024, 1, 1), QTime(1, 0)));
  EXPECT_TRUE(host.uiError.isEmpty()) << host.uiError.toStdString();
  EXPECT_EQ(out.saved, 3);
}

namespace {

// A full disk: records wait in order, the failure is told
// once, and everything within the bound is written once the disk has room again.
TEST(RecordStoreTest, FullDiskKeepsRecordsInOrderAndCatchesUp) {
  TempDatabase db;
  storage::Connection c(QStringLiteral("DBConnectionRedir"), db.path);
  // Up to 100 records may wait; the 60 of the failing saves fit, so none are lost.
  RecordStore store(100);
  std::vector<std::pair<bool, size_t>> notices;
  store.SetNotice([&](const RecordNotice& n) {
    const bool failing = n.kind == RecordNotice::kFailing;
    notices.emplace_back(failing, n.count);
    if (failing) {
      EXPECT_TRUE(n.error.contains("full")) << n.error.toStdString();
    }
  });
  const QDateTime t0(QDate(2024, 3, 4), QTime(5, 0, 0));
  auto save = [&](int i) {
    std::vector<StoredRecord> recs;
    for (int id = 1; id <= 3; ++id) recs.push_back({id, t0.addSecs(10 * i), 20.0 + i, 0, 0});
    return store.Write(c, recs);
  };
  ASSERT_TRUE(save(0));
  // The engine's own answer to a full disk, injected where every insert passes.
  c.Exec(
      "create trigger full before insert on measured_data begin "
      "select raise(fail, 'database or disk is full'); end;");
  int failed = 0;
  for (int i = 1; i <= 20; ++i) failed += save(i) ? 0 : 1;
  ASSERT_GT(failed, 0) << "the file must have filled";
  EXPECT_EQ(store.Lost(), 0u);
  c.Exec("drop trigger full;");
  // Once the trigger is dropped, this save writes the 60 waiting records and then its own 3: 3 +
  // 60 + 3 = 66 rows.
  ASSERT_TRUE(save(21));
  EXPECT_EQ(store.Waiting(), 0u);
  ASSERT_EQ(notices.size(), 2u) << "one notice when it fails, one when it recovers";
  EXPECT_TRUE(notices[0].first);
  EXPECT_FALSE(notices[1].first);
  const auto rows = db.Records();
  ASSERT_EQ(rows.size(), 66u) << "every save of every device, none twice";
  // dt strings are compared as text, which matches time order because the format is fixed.
  for (size_t k = 1; k < rows.size(); ++k) EXPECT_LE(rows[k - 1].dt, rows[k].dt) << "in order";
}

// Past its bound the queue gives up its oldest records, counts them, and keeps the newest.
TEST(RecordStoreTest, TheQueueIsBounded) {
  TempDatabase db;
  storage::Connection c(QStringLiteral("DBConnectionRedir"), db.path);
  c.Exec(
      "create trigger refuse before insert on measured_data begin "
      "select raise(fail, 'disk I/O error'); end;");
  // A bound of 5 with 8 failed writes keeps values 3..7 and counts 0..2 as lost.
  RecordStore store(5);
  const QDateTime t0(QDate(2024, 3, 4), QTime(5, 0, 0));
  for (int i = 0; i < 8; ++i) EXPECT_FALSE(store.Write(c, {{1, t0.addSecs(i), double(i), 0, 0}}));
  EXPECT_EQ(store.Waiting(), 5u);
  EXPECT_EQ(store.Lost(), 3u);
  c.Exec("drop trigger refuse;");
  // Flush writes the waiting records without adding new ones.
  ASSERT_TRUE(store.Flush(c));
  const auto rows = db.Records();
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_DOUBLE_EQ(rows.front().value, 3.0);
  EXPECT_DOUBLE_EQ(rows.back().value, 7.0);
}

}  // namespace
