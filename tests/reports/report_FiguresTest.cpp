// The figures of a report against a table worked out by hand: a night across the autumn clock
// change of Europe/Berlin (27 October 2024, 02:00 to 03:00 runs twice), saved every 10 minutes,
// with a gap, a saved error, alarms before, inside and beyond the period, and records outside.
#include <gtest/gtest.h>
#include <QStringList>
#include <cmath>
#include <ctime>

#include "report_NightDb.h"
#include "reports/Mkt.h"
#include "reports/ReportCsv.h"
#include "reports/ReportData.h"
#include "storage/LocalTime.h"

namespace {

using reports::report::Excursion;
using Kind = Excursion::Kind;

// Each expected value was worked out beforehand with the formula shown below. For 20 and 30 °C:
// the mean of 1.531959e-15 and 4.719988e-15 is 3.125974e-15, its ln is −33.399036, and 10000 /
// 33.399036 − 273.15 ≈ 26.2599.
TEST(Mkt, WorkedExamplesComputedBeforehand) {
  // Columns of the worked example in the guide (20, 22, 25, 30 °C):
  //   T/K 293.15 295.15 298.15 303.15; exp(-10000/T) 1.531959e-15 1.930345e-15 2.714512e-15
  //   4.719988e-15; mean 2.724201e-15; ln -33.536601; 10000/33.536601 - 273.15 = 25.0317
  //   (25.031677)
  struct Case {
    std::vector<double> celsius;
    double want;
  } cases[] = {{{25.0}, 25.0},
               {{20.0, 30.0}, 26.259887},
               {{20.0, 22.0, 25.0, 30.0}, 25.031677},
               {{2.0, 8.0, 5.0, 25.0}, 15.215971},
               {std::vector<double>(10000, -18.0), -18.0}};
  // A single reading and ten thousand equal readings must both give back the reading itself, since
  // the mean of equal exponentials is that same exponential. The long list also checks that
  // summing many terms does not drift.
  for (const Case& c : cases) {
    const auto got = reports::MeanKineticTemperature(c.celsius);
    ASSERT_TRUE(got.has_value());
    EXPECT_NEAR(*got, c.want, 5e-6) << c.celsius.size() << " readings from " << c.celsius[0];
  }
  // No readings give no value. −300 °C lies below absolute zero, and that one reading leaves the
  // whole list without a value.
  EXPECT_FALSE(reports::MeanKineticTemperature({}).has_value());
  EXPECT_FALSE(reports::MeanKineticTemperature({20.0, -300.0}).has_value());
}

// The alarm rules the records follow, one case each: [0, 120) minutes, records at minutes.
TEST(Excursions, FollowTheRecordsOfTheAlarmRules) {
  struct Rec {
    int minute;
    double value;
    int status;
  };
  struct Want {
    Kind kind;
    int start, end;
    double peak;
  };
  struct Case {
    const char* what;
    std::vector<Rec> records;
    std::vector<Want> want;
  } cases[] = {
      {"an error ends an alarm without an end record",
       {{10, 31, 4}, {20, 32, 2}, {25, -100, -100}, {30, 20, 0}},
       {{Kind::kHigh, 10, 25, 32}}},
      {"a value still beyond the limit after an error begins a new alarm",
       {{10, 31, 4}, {15, -101, -101}, {20, 33, 4}, {40, 29, 6}},
       {{Kind::kHigh, 10, 15, 31}, {Kind::kHigh, 20, 40, 33}}},
      {"a lost end record: normal again at the next save",
       {{10, 14, 3}, {20, 13, 1}, {30, 20, 0}},
       {{Kind::kLow, 10, 30, 13}}},
      {"a save in the alarm's first second with the state before it",
       {{10, 31, 4}, {10, 20, 0}, {20, 31.5, 2}, {30, 29, 6}},
       {{Kind::kHigh, 10, 30, 31.5}}},
      {"high straight to low",
       {{10, 31, 4}, {20, 10, 3}, {30, 16, 5}},
       {{Kind::kHigh, 10, 20, 31}, {Kind::kLow, 20, 30, 10}}},
      {"into and out of the period",
       {{0, 31, 2}, {5, 29, 6}, {100, 31, 4}, {110, 35, 2}},
       {{Kind::kHigh, 0, 5, 31}, {Kind::kHigh, 100, 120, 35}}},
      {"an end first: the alarm began before the period", {{30, 16, 5}}, {{Kind::kLow, 0, 30, 16}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<reports::report::Reading> rs;
    for (const Rec& r : c.records)
      rs.push_back({r.minute * 60000LL, r.value, r.status, (long long)rs.size() + 1});
    // The period is [0, 120 min) with a save every 600 s, so every case expects 7200 / 600 = 12
    // readings.
    const auto d = reports::report::Summarize(rs, 0, 120 * 60000LL, 600);
    ASSERT_EQ(d.excursions.size(), c.want.size());
    // The expected time in alarm is the sum of the wanted excursion lengths, each cut at the
    // period's edges. For example, the case running into and out of the period gives 5 + 20 = 25
    // min.
    qint64 alarm = 0;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const Excursion& e = d.excursions[i];
      EXPECT_EQ(e.kind, c.want[i].kind) << i;
      EXPECT_EQ(e.startMs, c.want[i].start * 60000LL) << i;
      EXPECT_EQ(e.endMs, c.want[i].end * 60000LL) << i;
      EXPECT_DOUBLE_EQ(e.peak, c.want[i].peak) << i;
      alarm += (c.want[i].end - c.want[i].start) * 60000LL;
    }
    EXPECT_EQ(d.alarmMs, alarm);
    EXPECT_EQ(d.expected, 12);
  }
}

TEST_F(ReportNight, FiguresMatchTheHandTable) {
  const auto rep = Load();
  ASSERT_EQ(rep.devices.size(), 2u);
  const auto& d = rep.devices[1];  // "%" sorts before "°C"
  ASSERT_EQ(d.name, "Fridge A");
  // Hand table: 42 slots of 10 minutes in 7 real hours (00:00 CEST to 06:00 CET), 4 missing and
  // one error, so 37 readings; their sum is 809.2.
  EXPECT_EQ(d.expected, 42);
  EXPECT_EQ(d.readings, 37);
  EXPECT_NEAR(d.completeness, 37.0 / 42.0, 1e-12);
  EXPECT_DOUBLE_EQ(d.min, 13.5);
  EXPECT_DOUBLE_EQ(d.max, 33.0);
  // 809.2 / 37 ≈ 21.87, the mean printed in the CSV rows.
  EXPECT_NEAR(d.mean, 809.2 / 37, 1e-9);
  ASSERT_TRUE(d.mkt.has_value());
  EXPECT_NEAR(*d.mkt, 22.891880, 5e-6);
  // 15 + 30 + 18 = 63 minutes, the lengths of the three excursions inside the period. The CSV
  // prints this as 63.0.
  EXPECT_EQ(d.alarmMs, (15 + 30 + 18) * 60000LL);

  // Minutes count real time from 00:00 CEST. 155 is 02:35 in the first run of the repeated hour
  // and 185 is 02:05 in the second. 402 is 05:42 CET, and 420 is the period end at 06:00 CET,
  // which is why the last excursion lasts beyond.
  struct Want {
    Kind kind;
    int start, end;
    double peak;
    bool before, beyond;
  } want[] = {{Kind::kLow, 0, 15, 13.5, true, false},
              {Kind::kHigh, 155, 185, 33.0, false, false},
              {Kind::kHigh, 402, 420, 31.2, false, true}};
  ASSERT_EQ(d.excursions.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const Excursion& e = d.excursions[i];
    EXPECT_EQ(e.kind, want[i].kind);
    EXPECT_EQ(e.startMs, Ms(want[i].start));
    EXPECT_EQ(e.endMs, Ms(want[i].end));
    EXPECT_DOUBLE_EQ(e.peak, want[i].peak);
    // The first excursion starts at minute 0, the period's start, because it began before the
    // period.
    EXPECT_EQ(e.beganBefore, want[i].before);
    EXPECT_EQ(e.lastsBeyond, want[i].beyond);
    EXPECT_FALSE(e.ack.has_value());  // no acknowledgement table yet
  }

  // Two humidity readings, 45 and 47 as the CSV shows, give a mean of 46.
  const auto& rh = rep.devices[0];
  EXPECT_EQ(rh.readings, 2);
  EXPECT_DOUBLE_EQ(rh.mean, 46.0);
  EXPECT_FALSE(rh.mkt.has_value());  // humidity has no kinetic temperature
  EXPECT_TRUE(rh.excursions.empty());
}

TEST_F(ReportNight, AcknowledgementsComeFromTheAckTableOnceItExists) {
  // The acknowledgement table is created only here, so the other tests run without it and no
  // excursion has an acknowledgement.
  t.db->Exec(
      "create table alarm_ack (id integer primary key, record_id integer, actor text, dt "
      "datetime, comment text);");
  storage::Statement ins(*t.db,
                         "insert into alarm_ack (record_id, actor, dt, comment) values (:Pr, "
                         "'olga', '2024-10-27 02:40:00.000', :Pc);");
  // The acknowledgement points at the record RecordAt finds at minute 155, which opens the second
  // excursion. Its comment begins with an equals sign and holds quotes, to check the CSV quoting
  // below.
  ins.BindInt("Pr", RecordAt(155, 4)).BindText("Pc", "=door shut, \"checked\"").Execute();
  const auto rep = Load();
  const auto& ex = rep.devices[1].excursions;
  ASSERT_EQ(ex.size(), 3u);
  EXPECT_FALSE(ex[0].ack.has_value());
  ASSERT_TRUE(ex[1].ack.has_value());
  EXPECT_EQ(ex[1].ack->actor, "olga");
  // The stored local time 02:40 falls in the repeated hour and is read as its first run, 160
  // minutes after 00:00 CEST.
  EXPECT_EQ(ex[1].ack->at.toMSecsSinceEpoch(), Ms(160));
  EXPECT_FALSE(ex[2].ack.has_value());

  const QStringList lines = QString::fromUtf8(reports::report::ReportCsv(rep)).split("\r\n");
  EXPECT_EQ(lines[0],
            "device,units,from,to,readings,expected,completeness_percent,min,max,mean,mkt,"
            "time_in_alarm_min,excursions");
  // 4.8 is 2 of 42 readings in percent. The empty field is the missing kinetic temperature.
  EXPECT_EQ(lines[1],
            "Store RH,%,2024-10-27 00:00:00 CEST,2024-10-27 06:00:00 CET,2,42,4.8,45.00,47.00,"
            "46.00,,0.0,0");
  EXPECT_EQ(lines[2],
            "Fridge A,°C,2024-10-27 00:00:00 CEST,2024-10-27 06:00:00 CET,37,42,88.1,13.50,33.00,"
            "21.87,22.89,63.0,3");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[5],
            "Fridge A,low,2024-10-27 00:00:00 CEST,2024-10-27 00:15:00 CEST,15.0,13.50,yes,no,,,");
  // The repeated hour: 02:35 of the first run to 02:05 of the second is half an hour.
  EXPECT_EQ(lines[6],
            "Fridge A,high,2024-10-27 02:35:00 CEST,2024-10-27 02:05:00 CET,30.0,33.00,no,no,olga,"
            "2024-10-27 02:40:00 CEST,\"'=door shut, \"\"checked\"\"\"");
  // The last excursion runs to the period end at 06:00 CET, 18.0 minutes, and is marked as lasting
  // beyond.
  EXPECT_EQ(lines[7],
            "Fridge A,high,2024-10-27 05:42:00 CET,2024-10-27 06:00:00 CET,18.0,31.20,no,yes,,,");
}

TEST_F(ReportNight, ChosenDevicesOnlyAndAnEmptyPeriod) {
  // Only the listed device is loaded, whatever else the database holds.
  auto rep = reports::report::LoadReport(*t.db, from, to, {h}, 600);
  ASSERT_EQ(rep.devices.size(), 1u);
  EXPECT_EQ(rep.devices[0].name, "Store RH");
  // At(660) − At(600) is one hour with no records. That gives 3600 / 600 = 6 expected readings,
  // none found, and neither a kinetic temperature nor excursions.
  rep = reports::report::LoadReport(*t.db, At(600), At(660), {a}, 600);
  ASSERT_EQ(rep.devices.size(), 1u);
  EXPECT_EQ(rep.devices[0].readings, 0);
  EXPECT_EQ(rep.devices[0].expected, 6);
  EXPECT_FALSE(rep.devices[0].mkt.has_value());
  EXPECT_TRUE(rep.devices[0].excursions.empty());
}

}  // namespace
