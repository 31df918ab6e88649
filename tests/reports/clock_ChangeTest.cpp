// Local times around the clock changes of Europe/Berlin in 2024: the spring gap (31 March,
// 02:00 to 03:00 does not exist) and the repeated hour (27 October, 02:00 to 03:00 runs twice).
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QDateEdit>
#include <QRadioButton>
#include <QTimeEdit>
#include <QtCharts/QLineSeries>
#include <algorithm>
#include <ctime>
#include <set>

#include "query_TestDb.h"
#include "desktop/reports/Chart.h"
#include "reports/History.h"
#include "reports/ResultTable.h"
#include "desktop/shell/Deletedbrecord.h"
#include "storage/LocalTime.h"
#include "web/WebDocuments.h"

namespace {

// The zone is set before anything asks Qt for a local time.
const bool kZoneSet = [] {
  // TZ is set and tzset called during static initialisation, so both the C library and Qt see
  // Berlin before the first local-time conversion. The tests read kZoneSet to tie themselves to
  // this initialiser.
  qputenv("TZ", "Europe/Berlin");
  tzset();
  return true;
}();

// An instant given as UTC (the injected "now" of the cases), seen as a local time.
QDateTime Utc(int mo, int d, int h, int mi = 0, int s = 0) {
  // For example, Utc(10, 27, 0) is 02:00 CEST in the first run and Utc(10, 27, 1) is 02:00 CET in
  // the second run. Utc(3, 31, 1) is 03:00 CEST, the first moment after the gap.
  return QDateTime(QDate(2024, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime();
}
const QDate kSpring(2024, 3, 31), kAutumn(2024, 10, 27);

TEST(ClockChange, StoredTextAndBackThroughTheStorageHelpers) {
  ASSERT_TRUE(kZoneSet);
  struct Case {
    const char* what;
    QDateTime in;
    const char* text;
    QDateTime back;  // the instant the stored text stands for
  } cases[] = {
      {"ordinary", Utc(6, 1, 10), "2024-06-01 12:00:00.000", Utc(6, 1, 10)},
      {"before the gap", QDateTime(kSpring, QTime(1, 59, 59)), "2024-03-31 01:59:59.000",
       Utc(3, 31, 0, 59, 59)},
      {"gap start", QDateTime(kSpring, QTime(2, 0)), "2024-03-31 03:00:00.000", Utc(3, 31, 1)},
      {"in the gap", QDateTime(kSpring, QTime(2, 30)), "2024-03-31 03:00:00.000", Utc(3, 31, 1)},
      {"gap end", QDateTime(kSpring, QTime(3, 0)), "2024-03-31 03:00:00.000", Utc(3, 31, 1)},
      {"first run, start", Utc(10, 27, 0), "2024-10-27 02:00:00.000", Utc(10, 27, 0)},
      {"first run", Utc(10, 27, 0, 30), "2024-10-27 02:30:00.000", Utc(10, 27, 0, 30)},
      {"first run, last", Utc(10, 27, 0, 59, 59), "2024-10-27 02:59:59.000",
       Utc(10, 27, 0, 59, 59)},
      {"second run, start", Utc(10, 27, 1), "2024-10-27 02:00:00.500", Utc(10, 27, 1)},
      {"second run", Utc(10, 27, 1, 30), "2024-10-27 02:30:00.500", Utc(10, 27, 1, 30)},
      {"second run, last", Utc(10, 27, 1, 59, 59), "2024-10-27 02:59:59.500",
       Utc(10, 27, 1, 59, 59)},
      {"after the repeat", Utc(10, 27, 2), "2024-10-27 03:00:00.000", Utc(10, 27, 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both storage formatters, the storage parser, and the reports parser with LocalMsecs must all
    // agree on each case, so the report side reads stored rows the way storage wrote them.
    EXPECT_EQ(storage::FormatDateTime(c.in), QString::fromLatin1(c.text));
    EXPECT_EQ(storage::BoundDateTimeText(c.in), QString::fromLatin1(c.text));
    const QDateTime back = storage::ParseDateTime(QString::fromLatin1(c.text));
    EXPECT_EQ(back.toMSecsSinceEpoch(), c.back.toMSecsSinceEpoch());
    reports::StoredTime st;
    ASSERT_TRUE(reports::ParseStoredTime(c.text, st));
    EXPECT_EQ(reports::LocalMsecs()(st), c.back.toMSecsSinceEpoch());
  }
  // An invalid date-time cannot become a bound and throws DbError.
  EXPECT_THROW(storage::BoundDateTimeText(QDateTime()), storage::DbError);
}

// The cached lookup of the query and chart places every stored time where the single lookup
// does, the gap and both runs of the repeated hour included.
TEST(ClockChange, CachedAndSingleLookupsAgree) {
  ASSERT_TRUE(kZoneSet);
  // One LocalMsecs is reused across all the texts, so any cached state is carried between lookups.
  // The texts include 02:30 in the gap, which the formatter never writes.
  reports::LocalMsecs cached;
  for (const char* text : {"2024-03-31 01:59:59.000", "2024-03-31 02:30:00.000",
                           "2024-03-31 03:00:00.000", "2024-10-27 02:30:00.000",
                           "2024-10-27 02:30:00.500", "2024-06-01 12:00:00.000"}) {
    reports::StoredTime t;
    ASSERT_TRUE(reports::ParseStoredTime(text, t)) << text;
    EXPECT_EQ(cached(t), t.Local().toMSecsSinceEpoch()) << text;
  }
}

TEST(ClockChange, DateAndTimeCombineToValidMoments) {
  using storage::Occurrence;
  struct Case {
    QDate date;
    QTime time;
    Occurrence which;
    QDateTime want;
  } cases[] = {
      {kSpring, QTime(1, 30), Occurrence::kFirst, Utc(3, 31, 0, 30)},
      {kSpring, QTime(2, 30), Occurrence::kFirst, Utc(3, 31, 1)},
      {kSpring, QTime(2, 59, 59), Occurrence::kSecond, Utc(3, 31, 1)},
      {kAutumn, QTime(2, 30), Occurrence::kFirst, Utc(10, 27, 0, 30)},
      {kAutumn, QTime(2, 30), Occurrence::kSecond, Utc(10, 27, 1, 30)},
      {kAutumn, QTime(3, 30), Occurrence::kSecond, Utc(10, 27, 2, 30)},
  };
  for (const Case& c : cases) {
    const QDateTime got = storage::CombineLocal(c.date, c.time, c.which);
    EXPECT_TRUE(got.isValid());
    EXPECT_EQ(got.toMSecsSinceEpoch(), c.want.toMSecsSinceEpoch())
        << c.date.toString().toStdString() << ' ' << c.time.toString().toStdString();
  }
  // Bounds between two instants that reach over the repeated hour's other run.
  EXPECT_EQ(storage::CoveringStartText(Utc(10, 27, 0, 30)), "2024-10-27 02:00:00.500");
  EXPECT_EQ(storage::CoveringEndText(Utc(10, 27, 1, 30)), "2024-10-27 02:59:59.499");
  EXPECT_EQ(storage::CoveringStartText(Utc(10, 27, 1, 30)), "2024-10-27 02:30:00.500");
  EXPECT_EQ(storage::CoveringEndText(Utc(6, 1, 10)), "2024-06-01 12:00:00.000");
}

struct ClockDb : ::testing::Test {
  TestDb t;
  long long id = t.AddDevice("A");
  std::vector<QString> Stored() {
    std::vector<QString> out;
    // Rows come back sorted by the dt text itself, which is the order the .500 marking must keep.
    storage::Statement q(*t.db, "select dt from measured_data order by dt");
    while (q.Next()) out.push_back(q.Text(0));
    return out;
  }
  // Periodic records every `step` seconds from `from` to `to` (instants, both included).
  int LogEvery(const QDateTime& from, const QDateTime& to, int step) {
    int n = 0;
    // The loop includes `to` and counts each record logged.
    for (QDateTime at = from; at <= to; at = at.addSecs(step), ++n) t.Log(id, at, 20.0, 0);
    return n;
  }
};

TEST_F(ClockDb, SavesEvery30SecondsThroughTheRepeatedHourAreAllKept) {
  int n = 0;
  ASSERT_NO_THROW(n = LogEvery(Utc(10, 26, 23, 30), Utc(10, 27, 2, 30), 30));
  // 23:30 to 02:30 UTC is 10800 seconds, which gives 360 steps of 30 s plus the first record.
  ASSERT_EQ(n, 361);
  // A transition record at a moment of the second run beside a periodic one of the first.
  ASSERT_NO_THROW(t.Log(id, Utc(10, 27, 1, 15), 31.0, 4, 1));
  const std::vector<QString> dts = Stored();
  ASSERT_EQ(dts.size(), 362u);
  std::set<qint64> instants;
  for (const QString& s : dts) instants.insert(storage::ParseDateTime(s).toMSecsSinceEpoch());
  EXPECT_EQ(instants.size(), 361u);
  EXPECT_EQ(*instants.begin(), Utc(10, 26, 23, 30).toMSecsSinceEpoch());
  EXPECT_EQ(*instants.rbegin(), Utc(10, 27, 2, 30).toMSecsSinceEpoch());
  // The second run sorts right after the same wall second of the first.
  const auto first = std::find(dts.begin(), dts.end(), "2024-10-27 02:30:00.000");
  ASSERT_NE(first, dts.end());
  EXPECT_EQ(*(first + 1), "2024-10-27 02:30:00.500");

  // A wall-time range over the repeated hour lists both runs.
  reports::ResultTable rows;
  // Every sensor is selected so the history query includes device A.
  t.db->Exec("update sensor set selected = 1;");
  EXPECT_TRUE(
      reports::history::Run(
          *t.db, reports::history::kAllRecords, storage::CombineLocal(kAutumn, QTime(2, 15)),
          storage::CombineLocal(kAutumn, QTime(2, 15, 30), storage::Occurrence::kSecond), rows)
          .isEmpty());
  // 02:15:00 and 02:15:30, each in both runs, and the transition record at 02:15 of the second
  EXPECT_EQ(rows.RecordCount(), 5);
}

struct DeleteDialog : ClockDb {
  std::unique_ptr<TDelDBRecForm> form;
  void SetUp() override {
    // Every 30 minutes from 30 March 22:00 to 31 March 07:00 local time.
    LogEvery(Utc(3, 30, 21), Utc(3, 31, 5), 1800);
    form = std::make_unique<TDelDBRecForm>(t.ctx);
  }
  void Pick(QDateEdit* d, QTimeEdit* tm, const QDate& day, const QTime& time) {
    d->setDate(day);
    tm->setTime(time);
  }
};

TEST_F(DeleteDialog, BoundsInTheGapMoveForwardAndNeverDeleteTheWholeHistory) {
  struct Case {
    const char* what;
    bool interval;
    QTime from, to;  // on 31 March; `from` alone for "before"
    const char* firstLeft;
    const char* lastLeft;
    size_t left;
  } cases[] = {
      {"interval from the gap", true, QTime(2, 30), QTime(6, 0), "2024-03-30 22:00:00.000",
       "2024-03-31 07:00:00.000", 10},
      {"interval to the gap", true, QTime(0, 0), QTime(2, 30), "2024-03-30 22:00:00.000",
       "2024-03-31 07:00:00.000", 12},
      {"before the gap",
       false,
       QTime(2, 30),
       {},
       "2024-03-31 03:00:00.000",
       "2024-03-31 07:00:00.000",
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case restores the same 17 records, because the previous case deleted some of them.
    t.db->Exec("delete from measured_data;");
    LogEvery(Utc(3, 30, 21), Utc(3, 31, 5), 1800);
    ASSERT_EQ(Stored().size(), 17u);
    (c.interval ? form->RadioButtonInterval : form->RadioButtonBefore)->setChecked(true);
    Pick(form->DatePickerFrom, form->TimePickerFrom, kSpring, c.from);
    Pick(form->DatePickerTo, form->TimePickerTo, kSpring, c.to);
    Pick(form->DatePickerBefore, form->TimePickerBefore, kSpring, c.from);
    form->DeleteChosenRecords();
    const std::vector<QString> left = Stored();
    ASSERT_EQ(left.size(), c.left);
    EXPECT_EQ(left.front(), c.firstLeft);
    EXPECT_EQ(left.back(), c.lastLeft);
  }
}

TEST_F(DeleteDialog, AnIntervalInTheRepeatedHourTakesBothRuns) {
  t.db->Exec("delete from measured_data;");
  LogEvery(Utc(10, 27, 0), Utc(10, 27, 2), 900);  // 02:00 ... 02:45 twice, then 03:00
  form->RadioButtonInterval->setChecked(true);
  Pick(form->DatePickerFrom, form->TimePickerFrom, kAutumn, QTime(2, 15));
  Pick(form->DatePickerTo, form->TimePickerTo, kAutumn, QTime(2, 30));
  form->DeleteChosenRecords();
  // Of the nine records, 02:15 and 02:30 of both runs are deleted, and the other five remain.
  EXPECT_EQ(Stored(), (std::vector<QString>{"2024-10-27 02:00:00.000", "2024-10-27 02:00:00.500",
                                            "2024-10-27 02:45:00.000", "2024-10-27 02:45:00.500",
                                            "2024-10-27 03:00:00.000"}));
}

TEST(ClockChange, WebDateParameters) {
  struct Case {
    const char* in;
    const char* bound;
  } cases[] = {
      {"2024-06-01T12:00:00.250", "2024-06-01 12:00:00.250"},
      {"2024-06-01T12:00:00+02:00", "2024-06-01 10:00:00.000"},
      {"2024-03-31", "2024-03-31 00:00:00.000"},
      {"2024-03-31T02:30:00", "2024-03-31 03:00:00.000"},
      {"2024-03-31T02:00", "2024-03-31 03:00:00.000"},
      {"2024-03-31T02:30:00Z", "2024-03-31 03:00:00.000"},
      {"2024-03-31T04:30:00+02:00", "2024-03-31 03:00:00.000"},
      {"2024-10-27T02:30:00", "2024-10-27 02:30:00.000"},
  };
  for (const Case& c : cases) {
    const std::optional<QString> got = web::ParseDateParameter(QString::fromLatin1(c.in));
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, QString::fromLatin1(c.bound)) << c.in;
  }
}

TEST_F(ClockDb, AutomaticRedrawInTheRepeatedHourDrawsWithoutAMessageBox) {
  // This logs 361 records at 30-second steps, as in the save test above.
  LogEvery(Utc(10, 26, 23, 30), Utc(10, 27, 2, 30), 30);
  t.LoadDevices();
  TChartForm form(t.ctx);
  form.SelectDevice1(t.RowOf("A"));
  form.CheckBoxRedrawEnabled->setChecked(true);
  struct Case {
    const char* what;
    QDateTime save;
    int points;
  } cases[] = {
      {"save in the second run", Utc(10, 27, 1, 30), 121},  // both ends show 02:30
      {"save in the first run", Utc(10, 27, 0, 45), 121},
      {"save after the repeat", Utc(10, 27, 2, 10), 121},
      {"ordinary", Utc(10, 26, 23, 59, 30), 60},  // only from 23:30 UTC on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    form.AutoRedraw(c.save);
    // Automatic redraws stay silent even when the wall-time start and end of the window coincide
    // in the repeated hour.
    EXPECT_TRUE(t.prompter.asked.empty());
    EXPECT_EQ(form.Series(TChartForm::kValues1)->count(), c.points);
  }
  // The user's own Draw with a start not before its end still asks.
  form.StartTimePicker->setTime(QTime(5, 0));
  form.EndTimePicker->setTime(QTime(4, 0));
  // 05:00 to 04:00 on the same date is a start after its end.
  form.DisplayData();
  EXPECT_EQ(t.prompter.asked.size(), 1u);
}

}  // namespace
