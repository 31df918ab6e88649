/*
 * Runs the storage layer against a real SQLite file in a temporary directory. It checks schema
 * creation and reopening, uniqueness refusals and their displayed text, the date-time text format,
 * refusal of unknown parameter names, and several threads sharing the file. Every test calls
 * SetUpSchema on its connection before touching any table. The helpers Count, Device and Log wrap
 * the Statement API so each test reads as plain steps.
 */
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "storage/Sqlcommands.h"

using namespace storage;

namespace {
// Each test gets its own QTemporaryDir, which is removed with the fixture, so path() names a file
// that does not exist yet.
struct DbFile : ::testing::Test {
  QTemporaryDir dir;
  QString path() const { return dir.filePath("Climora.db"); }
};

// Returns column 0 of the first row, or -1 when there is no row, so a missing row can be told
// apart from a count of 0.
long long Count(Connection& db, const char* sql) {
  Statement q(db, sql);
  return q.Next() ? q.Int(0) : -1;
}

// Every record gets the same serial port, address, port and units, so two records differ only in
// name, register or unit id. That lets a test hit one uniqueness rule at a time.
DeviceRecord Device(const QString& name, const QString& reg, const QString& unit = "1") {
  DeviceRecord r;
  r[kName] = name;
  r[kRegister] = reg;
  r[kSerialPort] = "No use";
  r[kIpAddress] = "127.0.0.1";
  r[kTcpPort] = "502";
  r[kUnitId] = unit;
  r[kUnits] = "°C";
  return r;
}

// Binds by parameter name and always stores alarm 0; only sensor, time, value and status vary
// between calls.
void Log(Connection& db, int sensor, const QDateTime& dt, double v, int status) {
  Statement s(db, Sqlcommands::L1);
  s.BindInt("Psensorid", sensor).BindDateTime("Pdt", dt).BindDouble("Pmeasuredvalue", v);
  s.BindInt("Pstatus", status).BindInt("Palarm", 0).Execute();
}
}  // namespace

TEST_F(DbFile, NewFileGetsFourEmptyTablesAndReopeningKeepsRowsButClearsTicks) {
  {
    // This scope ends the first connection before the second one opens the same file.
    Connection db("DBConnection", path());
    SetUpSchema(db);
    EXPECT_EQ(Count(db, "select count(*) from sqlite_master where type = 'table' and name in "
                        "('sensor','measured_data','mail_cnd_list','mail_cnd')"), 4);
    EXPECT_EQ(Count(db, "select count(*) from sensor"), 0);
    ASSERT_TRUE(devicelist::Insert(db, Device("T1", "1")).isEmpty());
    // Marks device 1 as selected through Q1; the following check proves the update took effect.
    Statement(db, Sqlcommands::Q1).BindInt("Pselected", 1).BindInt("Pid", 1).Execute();
    EXPECT_EQ(Count(db, "select selected from sensor"), 1);
  }
  Connection db("DBConnection", path());
  SetUpSchema(db);
  EXPECT_EQ(Count(db, "select count(*) from sensor"), 1);
  // After reopening and SetUpSchema, the device row is still there but selected reads 0 again.
  EXPECT_EQ(Count(db, "select selected from sensor"), 0);
}

TEST_F(DbFile, UniquenessRefusalsCarryTheEnginesMessage) {
  Connection db("DBConnection", path());
  SetUpSchema(db);
  ASSERT_TRUE(devicelist::Insert(db, Device("T1", "1")).isEmpty());
  struct Case {
    DeviceRecord rec;
    const char* constraint;
  } cases[] = {
      {Device("T1", "2"), "UNIQUE constraint failed: sensor.name"},
      {Device("T2", "1"), "UNIQUE constraint failed: sensor.register, sensor.serial_port"},
  };
  // The first case reuses T1's name; the second reuses its register together with the shared "No
  // use" serial port.
  for (const Case& c : cases) {
    const QString err = devicelist::Insert(db, c.rec);
    EXPECT_TRUE(err.startsWith("ERROR: UNIQUE")) << err.toStdString();
    EXPECT_TRUE(err.contains(c.constraint)) << err.toStdString();
    // The displayed text is a fixed sentence and a blank line, followed by the engine's message.
    const QString shown = devicelist::UniqueViolationText(err);
    EXPECT_TRUE(shown.startsWith("A sensor with the given name or configuration already exists.\n\n"
                                 "ERROR: UNIQUE"));
  }
  // Neither refused insert left a row behind.
  EXPECT_EQ(Count(db, "select count(*) from sensor"), 1);

  const QDateTime t(QDate(2024, 3, 1), QTime(12, 0));
  Log(db, 1, t, 21.5, 0);
  // Same sensor, time and status as the record before, so the insert throws.
  EXPECT_THROW(Log(db, 1, t, 22.0, 0), DbError);
  Log(db, 1, t, 22.0, 3);  // another status at the same time is a new record
  EXPECT_EQ(Count(db, "select count(*) from measured_data"), 2);
}

TEST_F(DbFile, DateTimesCompareChronologicallyAsBoundText) {
  Connection db("DBConnection", path());
  SetUpSchema(db);
  const QDateTime base(QDate(2024, 12, 31), QTime(23, 59, 59));
  // The records fall at 23:59:59, 00:00:00 and 00:00:01 with values 0, 1 and 2, so the year
  // changes between the first two.
  for (int i = 0; i < 3; ++i) Log(db, 1, base.addSecs(i), i, 0);  // crosses into 2025
  Statement q(db, Sqlcommands::C1);
  q.BindDateTime("Pstarttime", base.addSecs(1)).BindDateTime("Pstoptime", base.addSecs(2));
  q.BindInt("Psensorid", 1);
  std::vector<double> got;
  while (q.Next()) got.push_back(q.Double(1));
  // The result {1, 2} shows that both the start and the stop bound are included; column 1 holds
  // the value.
  EXPECT_EQ(got, (std::vector<double>{1, 2}));
  EXPECT_EQ(FormatDateTime(base), "2024-12-31 23:59:59.000");
  EXPECT_EQ(ParseDateTime("2024-12-31 23:59:59.000"), base);
}

TEST_F(DbFile, BindingAnUnknownParameterNameFails) {
  Connection db("DBConnection", path());
  SetUpSchema(db);
  Statement s(db, Sqlcommands::D6);
  EXPECT_THROW(s.BindText("Pname", "x"), DbError);
}

// The polling thread, the redirection thread, the web server and the main window use the file
// at once through their own connections; none of them may see a locking error.
TEST_F(DbFile, ConcurrentWritersAndReadersNeverFailOnLocks) {
  { Connection db("DBConnection", path()); SetUpSchema(db); }
  // Atomic counters, because all five threads increment them.
  std::atomic<int> failures{0};
  std::atomic<int> reads{0};
  const QDateTime t0(QDate(2024, 1, 1), QTime(0, 0));
  // Batched mode writes 5 records per transaction at seconds i*5+k, giving 1500 distinct times;
  // unbatched mode writes 300, one per second.
  auto writer = [&](int sensor, bool batched) {
    Connection db(QString("W%1").arg(sensor), path());
    for (int i = 0; i < 300; ++i) {
      try {
        if (batched) {
          Transaction tx(db);
          for (int k = 0; k < 5; ++k) Log(db, sensor, t0.addSecs(i * 5 + k), k, 0);
          tx.Commit();
        } else {
          Log(db, sensor, t0.addSecs(i), i, 0);
        }
      } catch (const DbError& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    }
  };
  // Two readers of 200 queries each account for the expected 400 reads.
  auto reader = [&] {
    Connection db("WebConnection", path());
    for (int i = 0; i < 200; ++i) {
      try {
        Count(db, "select count(*) from measured_data where dt >= '2024'");
        ++reads;
      } catch (const DbError& e) {
        ++failures;
        ADD_FAILURE() << e.what();
      }
    }
  };
  // Names D0..D99 and registers 0..99 are all distinct, so no insert should hit a uniqueness rule.
  // Load runs after each insert, so reads are mixed in with the writes.
  auto editor = [&] {
    Connection db("DBConnection", path());
    for (int i = 0; i < 100; ++i) {
      const QString err = devicelist::Insert(db, Device(QString("D%1").arg(i), QString::number(i)));
      if (!err.isEmpty()) ++failures, ADD_FAILURE() << err.toStdString();
      devicelist::Load(db);
    }
  };
  std::vector<std::thread> ts;
  ts.emplace_back(writer, 1, false);
  ts.emplace_back(writer, 2, true);
  ts.emplace_back(reader);
  ts.emplace_back(reader);
  ts.emplace_back(editor);
  for (auto& t : ts) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(reads.load(), 400);
  Connection db("check", path());
  // 300 records from the unbatched writer plus 300 × 5 from the batched one.
  EXPECT_EQ(Count(db, "select count(*) from measured_data"), 300 + 1500);
  EXPECT_EQ(Count(db, "select count(*) from sensor"), 100);
}
