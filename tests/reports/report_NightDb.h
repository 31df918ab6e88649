#pragma once
// A night across the autumn clock change of Europe/Berlin (27 October 2024, 02:00 to 03:00 runs
// twice) in a real database: saved every 10 minutes, with a gap, a saved error, alarms before,
// inside and beyond the period, and records outside it.
#include <QDateTime>
#include <ctime>
#include <tuple>

#include "query_TestDb.h"
#include "reports/ReportData.h"
#include "storage/LocalTime.h"

namespace {

const bool kZoneSet = [] {
  qputenv("TZ", "Europe/Berlin");
  tzset();
  return true;
}();

// Minutes after 2024-10-26 22:00 UTC (27 October 00:00 CEST, the period's start) as a local time.
QDateTime At(int minutes) {
  return QDateTime(QDate(2024, 10, 26), QTime(22, 0), Qt::UTC).addSecs(minutes * 60).toLocalTime();
}
[[maybe_unused]] qint64 Ms(int minutes) {
  return At(minutes).toMSecsSinceEpoch();
}

struct ReportNight : ::testing::Test {
  TestDb t;
  long long a = t.AddDevice("Fridge A");
  long long h = t.AddDevice("Store RH", "%", false, "70", "30", "Humidity");
  QDateTime from = storage::CombineLocal(QDate(2024, 10, 27), QTime(0, 0));
  QDateTime to = storage::CombineLocal(QDate(2024, 10, 27), QTime(6, 0));

  void SetUp() override {
    ASSERT_TRUE(kZoneSet);
    // Periodic saves every 10 minutes, 42 in the 7 hours; the ones at 300 to 330 minutes are
    // missing (a gap) and the one at 250 saved an error.
    for (int m = 0; m < 420; m += 10) {
      if (m >= 300 && m <= 330) continue;
      double v = 20.0 + (m / 10 % 5) * 0.5;
      int status = 0;
      for (const auto& [at, value, st] : kSpecial)
        if (at == m) v = value, status = st;
      t.Log(a, At(m), v, status);
    }
    // Transitions: a low alarm ends; a high one from 02:35 CEST to 02:05 CET (30 minutes);
    // an error; a high one from 05:42 CET that lasts beyond the period.
    t.Log(a, At(15), 16.0, 5);
    t.Log(a, At(155), 31.0, 4, 1);
    t.Log(a, At(185), 29.0, 6);
    t.Log(a, At(245), -100.0, -100);
    t.Log(a, At(402), 30.8, 4, 1);
    // Outside the period [from, to): ignored.
    t.Log(a, At(-10), 50.0, 0);
    t.Log(a, At(420), 50.0, 2);
    t.Log(h, At(0), 45.0, 0);
    t.Log(h, At(10), 47.0, 0);
  }
  static constexpr std::tuple<int, double, int> kSpecial[] = {
      {0, 14.0, 1},   {10, 13.5, 1},       {160, 31.5, 2}, {170, 32.5, 2},
      {180, 33.0, 2}, {250, -100.0, -100}, {410, 31.2, 2}};

  reports::report::Report Load() { return reports::report::LoadReport(*t.db, from, to, {}, 600); }
  long long RecordAt(int minutes, int status) {
    storage::Statement q(*t.db, "select id from measured_data where dt = :Pdt and status = :Ps;");
    q.BindDateTime("Pdt", At(minutes)).BindInt("Ps", status);
    return q.Next() ? q.Int(0) : 0;
  }
};

}  // namespace
