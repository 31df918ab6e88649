// Records that wait for a database that could not be written: they are all written when
// logging stops, "stored" is told only once none waits, and what the end cannot write is told
// as lost with its count.
#include <gtest/gtest.h>

#include <mutex>

#include "acquisition/Devicereader.h"
#include "core/LoggerCore.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

class Notices : public CoreObserver {
 public:
  void OnNotice(const QString& key, const QString& text) override {
    std::lock_guard<std::mutex> g(m);
    if (key == QLatin1String("database")) texts.push_back(text);
  }
  std::vector<QString> Texts() {
    std::lock_guard<std::mutex> g(m);
    return texts;
  }
  std::mutex m;
  std::vector<QString> texts;
};

class CoreRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale::c());
    CoreThreads threads;
    threads.reader = [this](IAcquisitionHost& host, std::mutex& m, RecordStore& store) {
      ProtocolWorkers w{std::make_unique<FakeModbus>(), std::make_unique<FakeYdn>()};
      return std::make_unique<TDeviceReader>(host, db.path, m, std::move(w), nullptr, &store);
    };
    core = std::make_unique<LoggerCore>(db.path, threads);
    core->AddObserver(&notices);
    writer = std::make_unique<storage::Connection>(QStringLiteral("test"), db.path);
  }
  void TearDown() override {
    if (core) core->Shutdown();
    core.reset();
  }
  // Queues count records while every insert fails as on a full disk.
  void QueueWhileFull(int count) {
    Fail(true);
    std::vector<StoredRecord> recs;
    const QDateTime t0(QDate(2024, 3, 4), QTime(5, 0, 0));
    for (int i = 0; i < count; ++i) recs.push_back({1 + i % 3, t0.addSecs(i), 20.0, 0, 0});
    EXPECT_FALSE(core->Records().Write(*writer, recs));
  }
  void Fail(bool on) {
    writer->Exec(on ? "create trigger full before insert on measured_data begin "
                      "select raise(fail, 'database or disk is full'); end;"
                    : "drop trigger full;");
  }
  size_t Rows() {
    // The backlog's records only: the devices' own readings may add transitions of today.
    storage::Statement s(
        *writer, "select count(*) from measured_data where dt < '2025-01-01 00:00:00.000';");
    s.Next();
    return size_t(s.Int(0));
  }

  TempDatabase db;
  Notices notices;
  std::unique_ptr<LoggerCore> core;
  std::unique_ptr<storage::Connection> writer;
};

// More than one batch waits: Stop writes all of it, and the notice that everything is stored
// comes only then.
TEST_F(CoreRecords, StopWritesTheWholeBacklogAndTellsStoredOnceNoneWaits) {
  const int backlog = 2 * int(RecordStore::kBatch) + 5000;
  QueueWhileFull(backlog);
  Fail(false);
  ASSERT_TRUE(core->Records().Flush(*writer));
  EXPECT_EQ(core->Records().Waiting(), RecordStore::kBatch + 5000) << "one batch a call";
  ASSERT_EQ(notices.Texts().size(), 1u) << "no \"stored\" while records still wait";

  core->SetDevices({MakeDevice("A", 1), MakeDevice("B", 2), MakeDevice("C", 3)});
  ASSERT_EQ(core->Start(10, 30, 20).toStdString(), "");
  core->Stop();  // a record of a device's own may write one more batch; the rest is Stop's
  ASSERT_TRUE(WaitUntil([&] { return notices.Texts().size() == 2; }));
  EXPECT_EQ(core->Records().Waiting(), 0u);
  EXPECT_EQ(Rows(), size_t(backlog));
  const auto texts = notices.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_TRUE(texts[0].startsWith("The database cannot be written")) << texts[0].toStdString();
  EXPECT_EQ(texts[1], "The database is written again; the waiting records are stored.");
}

// Writing still fails at the end: the records are told as lost, with their count.
TEST_F(CoreRecords, RecordsTheEndCannotWriteAreToldAsLost) {
  QueueWhileFull(7);
  core->Shutdown();
  const auto texts = notices.Texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], "7 records could not be written before the end and are lost.");
  EXPECT_EQ(Rows(), 0u);
}

// The queue overflowed during an outage: the loss is told once when it begins, and again with
// its count when writing works again.
TEST(RecordStoreLoss, OverflowIsToldWhenItBeginsAndWithItsCountAtTheEnd) {
  TempDatabase db;
  storage::Connection c(QStringLiteral("w"), db.path);
  c.Exec(
      "create trigger refuse before insert on measured_data begin "
      "select raise(fail, 'disk I/O error'); end;");
  RecordStore store(5);
  std::vector<RecordNotice> told;
  store.SetNotice([&](const RecordNotice& n) { told.push_back(n); });
  const QDateTime t0(QDate(2024, 3, 4), QTime(5, 0, 0));
  for (int i = 0; i < 9; ++i) store.Write(c, {{1, t0.addSecs(i), double(i), 0, 0}});
  c.Exec("drop trigger refuse;");
  ASSERT_TRUE(store.Flush(c));
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[0].kind, RecordNotice::kFailing);
  EXPECT_EQ(told[1].kind, RecordNotice::kDropping);
  EXPECT_EQ(told[1].count, 1u) << "told when the first record goes";
  EXPECT_EQ(told[2].kind, RecordNotice::kStored);
  EXPECT_EQ(told[2].count, 4u) << "the whole loss, told when the outage ends";
  EXPECT_EQ(store.Lost(), 4u);
  EXPECT_EQ(store.LostUntold(), 0u);
}

}  // namespace
