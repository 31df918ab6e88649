/*
 * Tests the history query and what surrounds it. The fixture logs records of three devices, and
 * history::Run filters them by record type, time range and ticked devices into a ResultTable whose
 * cells are checked as the grid shows them. Further tests cover the status texts, the record
 * limit, DeviceTicks with the graph button rule, ParseStoredTime, and LocalMsecs against Qt's
 * local-time conversion, including Berlin's daylight-saving days.
 */
#include <gtest/gtest.h>

#include <set>

#include "acquisition/Evaluation.h"
#include "query_TestDb.h"
#include "reports/History.h"
#include "reports/ResultTable.h"
#include "reports/StoredTime.h"

using namespace reports;

namespace {

// Ten status codes logged for device A in this order at minutes 0 to 9: zero and positive ones,
// then the negative ones.
const int kAllCodes[] = {0, 1, 2, 3, 4, 5, 6, -100, -101, -104};

struct History : ::testing::Test {
  TestDb t;
  // A and C are plain devices, while B is added with the unit °C and the third argument set; its
  // net ID later shows a port. C is never ticked, so its record must never appear.
  long long a = t.AddDevice("A-net");
  long long b = t.AddDevice("B-serial", "°C", true);
  long long other = t.AddDevice("C-unticked");

  void SetUp() override {
    // One record of every code for A, at minutes 0..9 of 2024-05-10 10:00.
    for (int i = 0; i < 10; ++i) t.Log(a, At(2024, 5, 10, 10, i), 20.0 + i, kAllCodes[i]);
    t.Log(b, At(2024, 5, 10, 0, 0), 21.25, 0);   // exactly midnight
    t.Log(other, At(2024, 5, 10, 10, 0), 5, 0);  // a device nobody ticks
    // Ticks table rows 1 and 2 for A and B and leaves row 3, device C, unticked.
    history::DeviceTicks ticks;
    ticks.Resize(3);
    ticks.Toggle(*t.db, 1, a);
    ticks.Toggle(*t.db, 2, b);
  }

  // The default range runs from midnight of 10 May to midnight of 11 May. Run also expects an
  // empty error text from the query.
  ResultTable Run(int type, QDateTime from = At(2024, 5, 10), QDateTime to = At(2024, 5, 11)) {
    ResultTable rows;
    EXPECT_TRUE(history::Run(*t.db, type, from, to, rows).isEmpty());
    return rows;
  }
  // A multiset, so a code that occurs twice, such as A's and B's 0, is counted twice.
  static std::multiset<int> Codes(const ResultTable& r) {
    std::multiset<int> s;
    for (int i = 0; i < r.RecordCount(); ++i) s.insert(r.Row(i).status);
    return s;
  }
};

// All records takes codes 0 to 6 and leaves out the negative ones. Over limit takes 1 to 4, and
// communication errors take only the negative codes. B's single code 0 appears only under All
// records.
TEST_F(History, EachRecordTypeSelectsItsCodes) {
  struct Case {
    int type;
    std::multiset<int> codes;  // of device A; B's periodic OK record joins "All records"
  } cases[] = {
      {history::kAllRecords, {0, 0, 1, 2, 3, 4, 5, 6}},
      {history::kOverLimit, {1, 2, 3, 4}},
      {history::kCommErrors, {-100, -101, -104}},
  };
  for (const Case& c : cases) EXPECT_EQ(Codes(Run(c.type)), c.codes) << "type " << c.type;
}

// Each known code maps to a fixed text, and an unknown code such as 7 maps to an empty text. The
// status column of a result shows exactly that text.
TEST_F(History, StatusTextsFollowTheCodes) {
  const std::pair<int, const char*> texts[] = {
      {0, "Periodic entry -> OK"},
      {1, "Periodic entry -> Alarm -> Low value exceed"},
      {2, "Periodic entry -> Alarm -> High value exceed"},
      {3, "Alarm -> Low value exceed"},
      {4, "Alarm -> High value exceed"},
      {5, "Return from alarm low -> OK"},
      {6, "Return from alarm high -> OK"},
      {-100, "Periodic entry -> Communication error"},
      {-101, "Periodic entry -> Sensor error"},
      {-104, "Periodic entry -> Sensor communication error"}};
  for (const auto& [code, text] : texts) EXPECT_EQ(history::StatusText(code), text);
  EXPECT_TRUE(history::StatusText(7).isEmpty());

  const ResultTable rows = Run(history::kCommErrors);
  for (int i = 0; i < rows.RecordCount(); ++i)
    EXPECT_EQ(rows.CellText(i, kColStatus), history::StatusText(rows.Row(i).status));
}

// The eight rows are A's seven non-negative codes plus B's one record. B's record at exactly
// midnight shows the date alone in the locale's short format, while other times use DateTimeText.
TEST_F(History, CellsShowNetIdRegisterValueAndTimeAsTheGridDoes) {
  const ResultTable rows = Run(history::kAllRecords);
  ASSERT_EQ(rows.RecordCount(), 8);
  // Ordered by units, then name: A's eight rows come before B's one.
  const int last = rows.RecordCount() - 1;
  EXPECT_EQ(rows.CellText(0, kColName), "A-net");
  EXPECT_EQ(rows.CellText(0, kColNetId), "10.0.0.7");
  EXPECT_EQ(rows.CellText(last, kColName), "B-serial");
  EXPECT_EQ(rows.CellText(last, kColNetId), "COM3");  // a serial device shows its port
  EXPECT_EQ(rows.CellText(last, kColIdRegister), "4 + 2");
  EXPECT_EQ(rows.CellText(last, kColUnit), "°C");
  EXPECT_EQ(rows.CellText(last, kColValue), FormatValue(21.25, "0.0"));
  // Midnight shows the date alone.
  EXPECT_EQ(rows.CellText(last, kColTime),
            QLocale().toString(QDate(2024, 5, 10), QLocale::ShortFormat));
  EXPECT_EQ(rows.CellText(0, kColTime), DateTimeText(rows.Row(0).time.Local()));
  EXPECT_EQ(rows.ShownRows(), 8);
}

// The range from 10:00 to 10:06 includes both ends, giving A's codes 0 to 6. B's midnight record
// lies outside the range, and the unticked C is excluded.
TEST_F(History, RangeIncludesBothEndsAndSkipsUntickedDevices) {
  const ResultTable rows =
      Run(history::kAllRecords, At(2024, 5, 10, 10, 0), At(2024, 5, 10, 10, 6));
  EXPECT_EQ(Codes(rows), (std::multiset<int>{0, 1, 2, 3, 4, 5, 6}));
  for (int i = 0; i < rows.RecordCount(); ++i) EXPECT_NE(rows.CellText(i, kColName), "C-unticked");
}

// An empty result has no records but one shown row whose cells are all empty. A failing query
// returns an error text and clears rows that an earlier run had filled.
TEST_F(History, EmptyResultShowsOneEmptyRowAndAnErrorLeavesNoRows) {
  ResultTable rows = Run(history::kAllRecords, At(2020, 1, 1), At(2020, 1, 2));
  EXPECT_EQ(rows.RecordCount(), 0);
  EXPECT_EQ(rows.ShownRows(), 1);
  for (int c = 0; c < kResultColumns; ++c) EXPECT_TRUE(rows.CellText(0, c).isEmpty());

  rows = Run(history::kAllRecords);
  t.db->Exec("drop table measured_data;");
  EXPECT_FALSE(history::Run(*t.db, 0, At(2024, 5, 10), At(2024, 5, 11), rows).isEmpty());
  EXPECT_EQ(rows.RecordCount(), 0);
}

// The limit applies to every matching record of the ticked devices. Eight records against a limit
// of 7 return the over-limit text and leave the table empty, while a limit of 8 is accepted, so
// only a count above the limit is refused.
TEST_F(History, AResultAboveTheLimitIsNamedNotShown) {
  ResultTable rows;
  // Eight records of the ticked devices: the limit counts every one.
  EXPECT_EQ(history::Run(*t.db, history::kAllRecords, At(2024, 5, 10), At(2024, 5, 11), rows, 7),
            history::OverLimitText(7));
  EXPECT_EQ(rows.RecordCount(), 0);
  EXPECT_EQ(history::OverLimitText(7),
            "The query found more than 7 records; narrow the range or the devices.");
  EXPECT_TRUE(history::Run(*t.db, history::kAllRecords, At(2024, 5, 10), At(2024, 5, 11), rows, 8)
                  .isEmpty());
  EXPECT_EQ(rows.RecordCount(), 8);
}

// Toggle returns the number of ticked rows after the change, or -1 for a row outside the current
// size. Ticking sets selected in the sensor table, and unticking clears it again. GraphAllowed
// holds for one or two ticked rows and not for zero or three. Resize keeps the ticks of rows that
// still exist.
TEST_F(History, TicksAreStoredAndCountedForTheGraphButton) {
  history::DeviceTicks ticks;
  ticks.Resize(3);
  t.db->Exec("update sensor set selected = 0;");
  EXPECT_EQ(ticks.Toggle(*t.db, 1, a), 1);
  EXPECT_TRUE(history::GraphAllowed(1));
  EXPECT_EQ(ticks.Toggle(*t.db, 1, a), 0);  // ticking and unticking leaves selected = 0
  EXPECT_EQ(t.Count("select count(*) from sensor where selected = 0"), 3);
  EXPECT_FALSE(history::GraphAllowed(0));
  ticks.Toggle(*t.db, 1, a);
  EXPECT_EQ(ticks.Toggle(*t.db, 2, b), 2);
  EXPECT_TRUE(history::GraphAllowed(2));
  EXPECT_EQ(ticks.Toggle(*t.db, 3, other), 3);
  EXPECT_FALSE(history::GraphAllowed(3));
  EXPECT_EQ(ticks.TickedRows(), (std::vector<int>{1, 2, 3}));

  ticks.Resize(2);  // fewer rows keep the ticks of those that stay
  EXPECT_TRUE(ticks.Ticked(2));
  EXPECT_FALSE(ticks.Ticked(3));
  EXPECT_EQ(ticks.Toggle(*t.db, 5, a), -1);  // no such row
}

// Accepts a date, a space or T, and hours, minutes and seconds with an optional fraction of up to
// three digits, so ".5" gives 500 ms. It refuses impossible dates, hour 24, missing seconds, four
// fraction digits, text that is not a time, and empty text.
TEST(StoredTime, ParsesTheStoredFormAndRefusesOthers) {
  struct Case {
    const char* text;
    bool ok;
    int msOfDay;
  } cases[] = {
      {"2024-03-01 00:00:00.000", true, 0},
      {"2024-03-01 13:45:07.250", true, (13 * 3600 + 45 * 60 + 7) * 1000 + 250},
      {"2024-03-01 13:45:07", true, (13 * 3600 + 45 * 60 + 7) * 1000},
      {"2024-03-01T13:45:07.5", true, (13 * 3600 + 45 * 60 + 7) * 1000 + 500},
      {"2024-02-30 00:00:00.000", false, 0},
      {"2024-03-01 24:00:00.000", false, 0},
      {"2024-03-01 13:45", false, 0},
      {"2024-03-01 13:45:07.1234", false, 0},
      {"garbage", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    StoredTime t;
    EXPECT_EQ(ParseStoredTime(c.text, t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.msOfDay, c.msOfDay) << c.text;
    }
  }
}

// StoredTime holds a Julian day and milliseconds of the day. The reused LocalMsecs converter must
// match Qt's conversion every third day over more than a year. The chosen minutes sit at and near
// the hour boundaries and at the last minute of the day.
TEST(StoredTime, CachedLocalMillisecondsMatchQtAcrossDays) {
  LocalMsecs msecs;
  for (int day = 0; day < 400; day += 3) {
    for (int minute : {0, 59, 61, 150, 1439}) {
      const QDateTime local(QDate(2024, 1, 1).addDays(day), QTime(minute / 60, minute % 60, 17));
      StoredTime t{int32_t(local.date().toJulianDay()), local.time().msecsSinceStartOfDay()};
      EXPECT_EQ(msecs(t), local.toMSecsSinceEpoch()) << local.toString().toStdString();
    }
  }
}

}  // namespace

namespace {

// Daylight-saving changes: the per-hour shortcut must give what Qt gives on the days of change
// (except in the hour that happens twice, where either reading is right, and in the gap, where
// it gives what the single lookup gives).
TEST(StoredTime, CachedLocalMillisecondsMatchQtAroundZoneChanges) {
  // Saves TZ, switches to Europe/Berlin and calls tzset so the C library sees the zone. EXPECT
  // failures do not end the test, so the restore at the end always runs.
  const QByteArray before = qgetenv("TZ");
  qputenv("TZ", "Europe/Berlin");
  tzset();
  LocalMsecs msecs;
  for (QDate day :
       {QDate(2024, 3, 30), QDate(2024, 3, 31), QDate(2024, 10, 27), QDate(2024, 10, 28)}) {
    for (int minute = 0; minute < 24 * 60; minute += 7) {
      const QDateTime local(day, QTime(minute / 60, minute % 60));
      // On 27 October the 02:xx hour occurs twice, and either reading would be right, so it is
      // skipped.
      if (day == QDate(2024, 10, 27) && minute / 60 == 2) continue;  // the hour that runs twice
      StoredTime t{int32_t(day.toJulianDay()), local.time().msecsSinceStartOfDay()};
      // When Qt marks a spring-gap time invalid, the converter must give the same result as the
      // single lookup through Local.
      if (!local.isValid()) {  // the spring gap: as the single lookup, the first valid time
        EXPECT_EQ(msecs(t), t.Local().toMSecsSinceEpoch()) << local.toString().toStdString();
        continue;
      }
      EXPECT_EQ(msecs(t), local.toMSecsSinceEpoch()) << local.toString().toStdString();
    }
  }
  // Puts back the earlier TZ, or unsets it if none was set, and calls tzset again so later tests
  // see the original zone.
  if (before.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", before);
  tzset();
}

}  // namespace
