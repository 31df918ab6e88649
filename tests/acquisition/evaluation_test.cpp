// Alarm evaluation: events, states, transitions, notification lines and redirect texts, and
// the number texts the grid and the evaluation share.
#include <gtest/gtest.h>

#include <QLocale>

#include "acquisition/Evaluation.h"
#include "reader_test_support.h"

namespace {

// A reading of the sequences: the error sentinels stand for the errors themselves, except in
// cases marked as measurements.
Reading R(double v, bool measured = false) {
  // The sentinels -100, -101 and -104 become failed readings with that code. When measured is true
  // they are plain values instead.
  if (!measured && (v == -100.0 || v == -101.0 || v == -104.0))
    return Reading::Failed(int(v), QStringLiteral("Error"));
  return Reading::Measured(v);
}

// A step is the value fed in, followed by the event and state expected after it. It also gives
// whether a transition is pending, with its code and alarm flag, and the expected redirect text.
struct Step {
  double value;
  int event;
  int state;
  bool pending;
  int code;   // LastEvent code when pending
  int alarm;  // LastEvent alarm flag
  const char* redirect;
};

struct SequenceCase {
  const char* label;
  const char* high;
  const char* low;
  const char* hyst;
  std::vector<Step> steps;
};

// With low 20 and hysteresis 1, 19.5 does not alarm but 18.9 does (event 3, state 1). The alarm
// ends only at 21.0 (event 5). The $C digit follows the value alone: 19.5 gives C3 while the state
// is still 0. A repeated error gives its own code (-102, -103, -105), with no transition and a
// bare "$P0".
const SequenceCase kSequences[] = {
    {"alarm_sequence",
     "30",
     "20",
     "1",
     {{25.0, 0, 0, false, 0, 0, "$P0$C2T1 25.0 C"},
      {19.5, 0, 0, false, 0, 0, "$P0$C3T1 19.5 C"},
      {18.9, 3, 1, true, 3, 1, "$P0$C3T1 18.9 C"},
      {18.5, 1, 1, false, 0, 0, "$P0$C3T1 18.5 C"},
      {19.5, 1, 1, false, 0, 0, "$P0$C3T1 19.5 C"},
      {20.5, 1, 1, false, 0, 0, "$P0$C2T1 20.5 C"},
      {21.0, 5, 0, true, 5, 0, "$P0$C2T1 21.0 C"},
      {25.0, 0, 0, false, 0, 0, "$P0$C2T1 25.0 C"}}},
    {"hysteresis_zero",
     "30",
     "20",
     "0",
     {{30.5, 4, 2, true, 4, 1, "$P0$C1T1 30.5 C"}, {30.0, 6, 0, true, 6, 0, "$P0$C2T1 30.0 C"}}},
    {"cold_reading_is_a_measurement",
     "30",
     "20",
     "1",
     {{-150.0, 3, 1, true, 3, 1, "$P0$C3T1 -150.0 C"},
      {-100.0, 1, 1, false, 0, 0, "$P0$C3T1 -100.0 C"},
      {-196.0, 1, 1, false, 0, 0, "$P0$C3T1 -196.0 C"}}},
    {"comm_error_twice",
     "30",
     "20",
     "1",
     {{-100.0, -100, 3, true, -100, 0, "$P0$C3T1 C error"}, {-100.0, -102, 3, false, 0, 0, "$P0"}}},
    {"comm_error_to_high",
     "30",
     "20",
     "1",
     {{-100.0, -100, 3, true, -100, 0, "$P0$C3T1 C error"},
      {35.0, 4, 2, true, 4, 1, "$P0$C1T1 35.0 C"}}},
    {"high_error_normal",
     "30",
     "20",
     "1",
     {{35.0, 4, 2, true, 4, 1, "$P0$C1T1 35.0 C"},
      {-100.0, -100, 3, true, -100, 0, "$P0$C3T1 C error"},
      {25.0, 0, 0, false, 0, 0, "$P0$C2T1 25.0 C"}}},
    {"sensor_errors",
     "30",
     "20",
     "1",
     {{-101.0, -101, 4, true, -101, 0, "$P0$C3T1 S error"},
      {-101.0, -103, 4, false, 0, 0, "$P0"},
      {-104.0, -104, 5, true, -104, 0, "$P0$C3T1 S error"},
      {-104.0, -105, 5, false, 0, 0, "$P0"}}},
    {"error_to_band_value",
     "30",
     "20",
     "1",
     {{-100.0, -100, 3, true, -100, 0, "$P0$C3T1 C error"},
      {20.5, 0, 0, false, 0, 0, "$P0$C2T1 20.5 C"}}},
    {"bands_keep_the_event",
     "30",
     "20",
     "1",
     {{35.0, 4, 2, true, 4, 1, "$P0$C1T1 35.0 C"},
      {30.5, 4, 2, false, 0, 0, "$P0$C1T1 30.5 C"},
      {29.5, 4, 2, false, 0, 0, "$P0$C2T1 29.5 C"},
      {29.0, 6, 0, true, 6, 0, "$P0$C2T1 29.0 C"}}},
    {"limit_that_does_not_parse",
     "3O",
     "20",
     "1",
     {{25.0, 0, 0, false, 0, 0, "$P0$C2T1 25.0 C"},
      {-100.0, -100, 3, true, -100, 0, "$P0$C3T1 C error"},
      {45.0, 0, 0, false, 0, 0, "$P0$C2T1 45.0 C"}}},
};

class EvaluationSequence : public ::testing::TestWithParam<SequenceCase> {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(EvaluationSequence, EventsStatesAndTransitions) {
  const SequenceCase& c = GetParam();
  DeviceRecord rec = MakeDevice(QStringLiteral("Dev"), 1);
  rec[kAlarmHigh] = QString::fromLatin1(c.high);
  rec[kAlarmLow] = QString::fromLatin1(c.low);
  rec[kHysteresis] = QString::fromLatin1(c.hyst);
  DeviceAlarmState st;
  // The cold case's label alone makes the sentinel values count as measurements.
  const bool cold = std::string(c.label) == "cold_reading_is_a_measurement";
  const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9));
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    SCOPED_TRACE(testing::Message() << "step " << i << " value " << s.value);
    // st carries event and state from one step to the next, so each expectation depends on the
    // steps before it.
    const EvaluationResult r = EvaluateReading(st, rec, R(s.value, cold), t);
    EXPECT_EQ(st.event, s.event);
    EXPECT_EQ(st.state, s.state);
    EXPECT_EQ(r.pending, s.pending);
    EXPECT_EQ(r.transition.pending, s.pending);
    EXPECT_EQ(r.redirectText, QString::fromUtf8(s.redirect));
    if (s.pending) {
      EXPECT_EQ(r.transition.code, s.code);
      EXPECT_EQ(r.transition.alarm, s.alarm);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EvaluationSequence, ::testing::ValuesIn(kSequences),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(Evaluation, NotificationLineNamesTimeDeviceAndEvent) {
  QLocale::setDefault(QLocale::c());
  DeviceAlarmState st;
  const DeviceRecord rec = MakeDevice(QStringLiteral("Cold room"), 1);
  const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9));
  // Every call shares st, so the lines follow one another as transitions: low alarm, return, high
  // alarm, return, then the three kinds of error.
  const auto begin = [&](double v) { return EvaluateReading(st, rec, R(v), t).notificationLine; };
  // Every line starts with DateTimeText, three spaces, the device name, then two spaces, a dash
  // and two spaces before the event text.
  const QString head = DateTimeText(t) + QStringLiteral("   Cold room  -  ");
  EXPECT_EQ(begin(10.0), head + QStringLiteral("Alarm -> Low limit exceeded"));
  EXPECT_EQ(begin(25.0), head + QStringLiteral("Return from alarm low -> OK"));
  EXPECT_EQ(begin(40.0), head + QStringLiteral("Alarm -> High limit exceeded"));
  EXPECT_EQ(begin(25.0), head + QStringLiteral("Return from alarm high -> OK"));
  EXPECT_EQ(begin(-100.0), head + QStringLiteral("Communication error"));
  EXPECT_EQ(begin(-101.0), head + QStringLiteral("Sensor error"));
  EXPECT_EQ(begin(-104.0), head + QStringLiteral("Sensor communication error"));
  // The long time without a time-zone name: readings are local times.
  const QString full = QLocale().toString(t.time(), QLocale::LongFormat);
  // The first five characters of the last word of DateTimeText must appear in the locale's long
  // time text, which ties the time part to that format.
  EXPECT_TRUE(full.contains(DateTimeText(t).section(' ', -1).left(5)));
  EXPECT_TRUE(DateTimeText(t).contains(t.time().toString("mm:ss")));
  EXPECT_FALSE(DateTimeText(t).contains("UTC"));
  const QDateTime midnight(QDate(2024, 5, 6), QTime(0, 0, 0));
  // At midnight, DateTimeText is just the short date.
  EXPECT_EQ(DateTimeText(midnight), QLocale().toString(midnight.date(), QLocale::ShortFormat));
}

TEST(Evaluation, LimitsReadWithEitherSeparatorUnderAnyLocale) {
  struct Case {
    QLocale locale;
    const char *high, *low, *hyst;
    bool parses;
    int64_t h, l, y;
  };
  const QLocale de(QLocale::German, QLocale::Germany);
  // Either point or comma is read as the decimal point under both locales, and limits are kept in
  // thousandths: " 30.25 " gives 30250. A lone "1,000" is read as 1.000. A value mixing both
  // separators fails, and so does an empty limit.
  const Case cases[] = {
      {QLocale::c(), "30", "20", "0,5", true, 30000, 20000, 500},
      {QLocale::c(), "30", "20", "0.5", true, 30000, 20000, 500},
      {QLocale::c(), " 30.25 ", "-5.5", "1", true, 30250, -5500, 1000},
      {QLocale::c(), "20,5", "10", "1", true, 20500, 10000, 1000},
      {QLocale::c(), "30", "", "1", false, 0, 0, 0},
      {QLocale::c(), "30", "20", "x", false, 0, 0, 0},
      {QLocale::c(), "1,000", "20", "1", true, 1000, 20000, 1000},  // "," is a decimal point
      {QLocale::c(), "1,000.5", "20", "1", false, 0, 0, 0},
      {de, "20,5", "10", "0,5", true, 20500, 10000, 500},
      {de, "20.5", "10", "0.5", true, 20500, 10000, 500},
      {de, "1.000,5", "10", "1", false, 0, 0, 0},
      {QLocale::c(), "2.3", "-2.3", "0", true, 2300, -2300, 0},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    DeviceRecord rec = MakeDevice(QStringLiteral("D"), 1);
    rec[kAlarmHigh] = QString::fromLatin1(c.high);
    rec[kAlarmLow] = QString::fromLatin1(c.low);
    rec[kHysteresis] = QString::fromLatin1(c.hyst);
    AlarmLimits l;
    ASSERT_EQ(ParseAlarmLimits(rec, l), c.parses) << c.high << " " << c.low << " " << c.hyst;
    if (!c.parses) continue;
    EXPECT_EQ(l.high, c.h);
    EXPECT_EQ(l.low, c.l);
    EXPECT_EQ(l.hyst, c.y);
  }
  QLocale::setDefault(QLocale::c());
}

// Thousandths truncates toward zero and saturates: -100.999 gives -100999, and 18.9 gives exactly
// 18900. Values out of range clamp to the int64 limits, and NaN gives 0.
TEST(Evaluation, ThousandthsTruncateTowardZeroAndSaturate) {
  EXPECT_EQ(Thousandths(2.3), 2300);
  EXPECT_EQ(Thousandths(-100.999), -100999);
  EXPECT_EQ(Thousandths(18.9), 18900);
  EXPECT_EQ(Thousandths(1e300), INT64_MAX);
  EXPECT_EQ(Thousandths(-1e300), INT64_MIN);
  EXPECT_EQ(Thousandths(std::nan("")), 0);
}

TEST(Evaluation, HugeValuesAreJudgedWithoutOverflow) {
  QLocale::setDefault(QLocale::c());
  DeviceAlarmState st;
  const DeviceRecord rec = MakeDevice(QStringLiteral("D"), 1);
  // Whatever limits MakeDevice sets, 3.0e38 must land in the high state and -3.0e38 in the low
  // state, without the comparison overflowing.
  EvaluateReading(st, rec, R(3.0e38), QDateTime::currentDateTime());
  EXPECT_EQ(st.state, 2);
  EvaluateReading(st, rec, R(-3.0e38), QDateTime::currentDateTime());
  EXPECT_EQ(st.state, 1);
}

TEST(Evaluation, FormatValueFollowsThePattern) {
  struct Case {
    QLocale locale;
    double v;
    const char* pattern;
    const char* text;
  };
  const QLocale de(QLocale::German, QLocale::Germany);
  // -0.04 under "0.0" must print "0.0", not "-0.0". The pattern "0.##" drops trailing zeros, an
  // empty pattern prints the plain number, and "#,##0.0" groups thousands in German.
  const Case cases[] = {
      {QLocale::c(), 23.4, "0.0", "23.4"}, {QLocale::c(), 1.239, "0.00", "1.24"},
      {QLocale::c(), 7.0, "0", "7"},       {QLocale::c(), -0.04, "0.0", "0.0"},
      {QLocale::c(), 2.5, "0.##", "2.5"},  {QLocale::c(), 2.0, "0.##", "2"},
      {de, 1234.5, "0.0", "1234,5"},       {de, 1234.5, "#,##0.0", "1.234,5"},
      {QLocale::c(), 1.5, "", "1.5"},      {QLocale::c(), -100.5, "0.0", "-100.5"},
  };
  for (const Case& c : cases) {
    QLocale::setDefault(c.locale);
    EXPECT_EQ(FormatValue(c.v, QString::fromLatin1(c.pattern)), QString::fromLatin1(c.text))
        << c.v << " " << c.pattern;
    double back = 0;
    // Every formatted text must parse back with ParseDisplayedValue under the same locale.
    EXPECT_TRUE(ParseDisplayedValue(FormatValue(c.v, QString::fromLatin1(c.pattern)), back));
  }
  QLocale::setDefault(QLocale::c());
}

}  // namespace

namespace {

// Limits that do not parse never stop a device from being read and shown: errors are still
// judged, values are not, and the status text says why.
TEST(Evaluation, UnreadableLimitsShowTheReadingAndSayWhy) {
  QLocale::setDefault(QLocale::c());
  DeviceRecord rec = MakeDevice(QStringLiteral("D"), 1);
  rec[kAlarmHigh] = QStringLiteral("thirty");
  DeviceAlarmState st;
  const QDateTime t(QDate(2024, 5, 6), QTime(7, 8, 9));
  // With a high limit that does not parse, a value of 99.0 is stored and shown but not judged. The
  // state stays 0, nothing is pending, and the status text gives the reason.
  EvaluationResult r = EvaluateReading(st, rec, Reading::Measured(99.0), t);
  EXPECT_TRUE(r.limitsUnreadable);
  EXPECT_EQ(r.statusText, kLimitsUnreadableText);
  EXPECT_FALSE(r.pending);
  EXPECT_EQ(st.state, 0);
  EXPECT_DOUBLE_EQ(st.value, 99.0);
  // Errors are still judged without readable limits: a communication error moves to state 3, and a
  // later value returns the state to 0.
  r = EvaluateReading(st, rec, Reading::Failed(-100, QStringLiteral("Error")), t);
  EXPECT_TRUE(r.pending) << "a communication error is still a transition";
  EXPECT_EQ(st.state, 3);
  r = EvaluateReading(st, rec, Reading::Measured(25.0), t);
  EXPECT_EQ(st.state, 0) << "the error has ended";
}

}  // namespace
