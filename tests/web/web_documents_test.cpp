// The web server's documents and formats, without a server: numbers, dates, parameters and the
// JSON texts over a real SQLite file.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <ctime>
#include <limits>

#include "web/JsonWriter.h"
#include "web/WebDocuments.h"
#include "common/Version.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web_zone.h"

namespace {


// Builds a date-time in the process's local zone. The expectations below assume +01:00 in March
// and +02:00 in July.
QDateTime Local(int y, int mo, int d, int h, int mi, int s = 0) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(WebFormat, NumbersAreShortestWithFifteenDigits) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {21.5, "21.5"},   {20.0, "20"},        {-100.0, "-100"},
      {0.0, "0"},       {0.1 + 0.2, "0.3"},  {1.0 / 3.0, "0.333333333333333"},
      {-104.0, "-104"}, {45.25, "45.25"},    {123456789012345.0, "123456789012345"},
      {1e20, "1e+20"},  {2.5e-7, "2.5e-07"}, {4095.0, "4095"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatJsonNumber(c.value), c.text) << c.text;
  EXPECT_EQ(FormatJsonNumber(std::nan("")), "null");
  EXPECT_EQ(FormatJsonNumber(std::numeric_limits<double>::infinity()), "null");
}

// The offset is given in seconds east of UTC: 3600 gives +01:00, -12600 (3.5 hours) gives -03:30,
// and 0 is written as Z.
TEST(WebFormat, DateTimesCarryTheOffset) {
  struct Case {
    int offset;
    const char* text;
  } cases[] = {
      {3600, "2024-03-05T14:30:00.000+01:00"},   {0, "2024-03-05T14:30:00.000Z"},
      {-12600, "2024-03-05T14:30:00.000-03:30"}, {19800, "2024-03-05T14:30:00.000+05:30"},
      {-36000, "2024-03-05T14:30:00.000-10:00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatIsoDateTime(QDate(2024, 3, 5), QTime(14, 30), c.offset), c.text);
}

// The offset is taken from the moment itself, so the same wall time gets +01:00 in March and
// +02:00 in July. An invalid date-time gives an empty string.
TEST(WebFormat, LocalTimesUseTheOffsetOfTheirMoment) {
  EXPECT_EQ(FormatIsoDateTime(Local(2024, 3, 5, 14, 30)), "2024-03-05T14:30:00.000+01:00");
  EXPECT_EQ(FormatIsoDateTime(Local(2024, 7, 5, 14, 30)), "2024-07-05T14:30:00.000+02:00");
  EXPECT_EQ(FormatIsoDateTime(QDateTime()), "");
}

TEST(WebFormat, JsonStringsEscapeWhatJsonRequires) {
  JsonWriter w;
  w.BeginArray().String(QStringLiteral("a\"b\\c\n\t\x01/é°C")).EndArray();
  EXPECT_EQ(w.Text(), QByteArray("[\"a\\\"b\\\\c\\n\\t\\u0001/") +
                          "\xc3\xa9\xc2\xb0"
                          "C\"]");
}

// An offset is subtracted, so 15:30+01:00 and 12:00-02:30 both give 14:30. The result can cross
// midnight: 00:30+01:00 on 1 March gives 29 February, since 2024 is a leap year. A comma also
// works as the decimal mark, and fractions are cut to milliseconds (.123456 gives .123). A space
// in place of T, an impossible date or hour, or trailing text is refused.
TEST(WebParameters, DateTimes) {
  struct Case {
    const char* in;
    const char* out;  // null: refused
  } cases[] = {
      {"2024-03-05", "2024-03-05 00:00:00.000"},
      {"2024-03-05T14:30", "2024-03-05 14:30:00.000"},
      {"2024-03-05T14:30:15", "2024-03-05 14:30:15.000"},
      {"2024-03-05T14:30:15.5", "2024-03-05 14:30:15.500"},
      {"2024-03-05T14:30:15,25", "2024-03-05 14:30:15.250"},
      {"2024-03-05T14:30:15.123456", "2024-03-05 14:30:15.123"},
      {"2024-03-05T14:30:00Z", "2024-03-05 14:30:00.000"},
      {"2024-03-05T15:30:00+01:00", "2024-03-05 14:30:00.000"},
      {"2024-03-05T15:30:00+0100", "2024-03-05 14:30:00.000"},
      {"2024-03-05T15:30:00+01", "2024-03-05 14:30:00.000"},
      {"2024-03-05T12:00:00-02:30", "2024-03-05 14:30:00.000"},
      {"2024-03-01T00:30:00+01:00", "2024-02-29 23:30:00.000"},
      {"", nullptr},
      {"yesterday", nullptr},
      {"2024-02-30", nullptr},
      {"2024-03-05T25:00", nullptr},
      {"2024-03-05 14:30", nullptr},
      {"2024-03-05T14:30:00 01:00", nullptr},
      {"2024-03-05'; drop table sensor; --", nullptr},
      // An offset must not carry the time out of the years a stored text can hold.
      {"9999-12-31T23:30:00-01:00", nullptr},
      {"0001-01-01T00:30+01:00", nullptr},
      {"9999-12-31T23:30:00+01:00", "9999-12-31 22:30:00.000"},
  };
  // Each case must either give exactly the expected text or be refused.
  for (const Case& c : cases) {
    const auto parsed = web::ParseDateParameter(QString::fromUtf8(c.in));
    if (c.out) {
      ASSERT_TRUE(parsed.has_value()) << c.in;
      EXPECT_EQ(parsed->toStdString(), c.out) << c.in;
    } else {
      EXPECT_FALSE(parsed.has_value()) << c.in;
    }
  }
}

// An empty string gives an empty list rather than a refusal, and spaces around ids are accepted.
// Any other defect refuses the whole list: an empty item, a trailing comma, a decimal, or a
// separator other than a comma.
TEST(WebParameters, IdLists) {
  using Ids = std::vector<long long>;
  EXPECT_EQ(web::ParseIdList(QStringLiteral("3,7")), Ids({3, 7}));
  EXPECT_EQ(web::ParseIdList(QStringLiteral(" 3 , 7 ")), Ids({3, 7}));
  EXPECT_EQ(web::ParseIdList(QString()), Ids());
  for (const char* bad : {"3;drop table sensor", "3,,7", "1.5", "3)", "3,x", "3 7", "3,"})
    EXPECT_FALSE(web::ParseIdList(QString::fromUtf8(bad)).has_value()) << bad;
}

// The decimal count is the number of digits after the point; a format with no point gives 0, and a
// leading '#' changes nothing.
TEST(WebDocuments, DecimalsOfDisplayFormats) {
  struct Case {
    const char* format;
    int decimals;
  } cases[] = {{"0", 0},      {"0.0", 1}, {"0.00", 2}, {"0.000", 3},
               {"0.0000", 4}, {"", 0},    {"#0.0", 1}};
  for (const Case& c : cases) EXPECT_EQ(web::DecimalsOf(QString::fromUtf8(c.format)), c.decimals);
}

// Entry 0 is the header row. kSensorError is written as -101.
TEST(WebDocuments, ValuesCoverTheHeaderRowAndEveryDevice) {
  EXPECT_EQ(web::ValuesDocument({0.0}, {0}), "{\"values\":[0],\"limits\":[0]}");
  EXPECT_EQ(web::ValuesDocument({0.0, 31.4, kSensorError}, {0, 2, 4}),
            "{\"values\":[0,31.4,-101],\"limits\":[0,2,4]}");
  // Tables of unequal length never read past the shorter one.
  EXPECT_EQ(web::ValuesDocument({0.0, 1.0, 2.0}, {0, 1}), "{\"values\":[0,1],\"limits\":[0,1]}");
  // Never more entries than the list can hold.
  const std::vector<double> many(1000, 1.0);
  // Both arrays are cut at kLiveRows entries, so each has kLiveRows-1 commas, plus one comma
  // between the two fields.
  EXPECT_EQ(web::ValuesDocument(many, std::vector<int>(1000)).count(','), 2 * (kLiveRows - 1) + 1);
}

// Each event is one "data:" line followed by an empty line. Type 0 gives new_values and type 1
// gives new_record. The start event is 30 bytes (0x1e). A UTC time writes "Z" instead of "+01:00",
// five characters fewer, so the event shrinks from 74 to 69 bytes (0x45).
TEST(WebDocuments, EventTexts) {
  EXPECT_EQ(web::StartEventText(), "data: {\"ntf_type\":\"start\"}\r\n\r\n");
  EXPECT_EQ(web::StartEventText().size(), 0x1e);
  const QByteArray values = web::EventText(0, Local(2024, 3, 5, 14, 30));
  EXPECT_EQ(
      values,
      "data: {\"ntf_type\":\"new_values\",\"date\":\"2024-03-05T14:30:00.000+01:00\"}\r\n\r\n");
  EXPECT_EQ(values.size(), 74);
  EXPECT_EQ(
      web::EventText(1, Local(2024, 3, 5, 14, 30)),
      "data: {\"ntf_type\":\"new_record\",\"date\":\"2024-03-05T14:30:00.000+01:00\"}\r\n\r\n");
  const QDateTime utc(QDate(2024, 3, 5), QTime(14, 30), Qt::UTC);
  EXPECT_EQ(web::EventText(0, utc).size(), 0x45);
}

// The web version text must equal the about box constant, and the document wraps it unchanged.
TEST(WebDocuments, AboutReportsTheAboutBoxVersion) {
  EXPECT_STREQ(web::kVersionText, kVersionText);
  EXPECT_EQ(web::AboutDocument(QString::fromLatin1(web::kVersionText)),
            "{\"version\":\"Version 3.02.09 ModBus, YDN\"}");
}

// A database with three devices and a few records.
class WebDatabase : public ::testing::Test {
 protected:
  // Each test starts with a fresh file that has the schema and no devices.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    db_ = std::make_unique<storage::Connection>(QStringLiteral("WebConnection"),
                                                dir_.filePath(QStringLiteral("Climora.db")));
    storage::SetUpSchema(*db_);
  }
  // The id is reused as register and unit id, so every device passes the uniqueness rules.
  void AddDevice(int id, const char* name, const char* units, const char* format) {
    storage::Statement st(*db_,
                          "insert into sensor ( id, name, units, displaying_format, register, "
                          "serial_port, ip_address, tcp_port, unit_id ) values ( :Pid, :Pname, "
                          ":Punits, :Pformat, :Pid, 'No use', '127.0.0.1', '1502', :Pid );");
    st.BindInt("Pid", id)
        .BindText("Pname", QString::fromUtf8(name))
        .BindText("Punits", QString::fromUtf8(units))
        .BindText("Pformat", QString::fromUtf8(format));
    st.Execute();
  }
  // The time is bound as text already in the stored format.
  void AddRecord(int sensor, const char* dt, double value, int status, int alarm) {
    storage::Statement st(*db_,
                          "insert into measured_data ( sensor_id, dt, measured_value, "
                          "status, alarm ) values ( :Ps, :Pdt, :Pv, :Pst, :Pa );");
    st.BindInt("Ps", sensor).BindText("Pdt", QString::fromLatin1(dt)).BindDouble("Pv", value);
    st.BindInt("Pst", status).BindInt("Pa", alarm);
    st.Execute();
  }
  // Sensor 7 has four records on 5 March, two of them with alarm 1. Sensor 3 has one more record
  // in July, which gives a second offset. Sensor 9's only record is on 6 March.
  void AddSample() {
    AddDevice(3, "Hall",
              "\xc2\xb0"
              "C",
              "0.0");
    AddDevice(7, "Cellar \"B\"",
              "\xc2\xb0"
              "C",
              "0.00");
    AddDevice(9, "Air", "%", "0");
    AddRecord(3, "2024-03-05 14:30:00.000", 21.5, 0, 0);
    AddRecord(7, "2024-03-05 14:30:00.000", 35.0, 4, 1);
    AddRecord(7, "2024-03-05 14:40:00.000", 29.0, 6, 0);
    AddRecord(7, "2024-03-05 15:00:00.000", 36.0, 4, 1);
    AddRecord(7, "2024-03-05 15:10:00.000", -100.0, -100, 0);
    AddRecord(9, "2024-03-06 10:00:00.000", 45.0, 0, 0);
    AddRecord(3, "2024-07-05 14:30:00.000", 25.0, 0, 0);
  }

  QTemporaryDir dir_;
  std::unique_ptr<storage::Connection> db_;
};

// With no devices the document holds only the count, with no sensor array.
TEST_F(WebDatabase, SensorsWithoutDevices) {
  EXPECT_EQ(web::SensorsDocument(*db_), "{\"sensor_count\":0}");
}

// Sensors are sorted by name (Air, Cellar "B", Hall). Ids are written as strings, and quotes in
// names are escaped.
TEST_F(WebDatabase, SensorsInListOrder) {
  AddSample();
  EXPECT_EQ(web::SensorsDocument(*db_),
            "{\"sensor_count\":3,\"sensor\":["
            "{\"name\":\"Air\",\"unit\":\"%\",\"decimals\":0,\"id\":\"9\"},"
            "{\"name\":\"Cellar \\\"B\\\"\",\"unit\":\"\xc2\xb0"
            "C\",\"decimals\":2,\"id\":\"7\"},"
            "{\"name\":\"Hall\",\"unit\":\"\xc2\xb0"
            "C\",\"decimals\":1,\"id\":\"3\"}]}");
}

// On 5 March only sensors 3 and 7 have records. Sensor 7 has two records with alarm 1, sensor 3
// has none, and sensor 9 is left out. A range with no records gives the bare count.
TEST_F(WebDatabase, AlarmsCountOnlyDevicesWithRecordsInTheRange) {
  AddSample();
  EXPECT_EQ(web::AlarmsDocument(*db_, QStringLiteral("2024-03-05 00:00:00.000"),
                                QStringLiteral("2024-03-05 23:59:59.999")),
            "{\"sensor_count\":2,\"ac\":[\"2\",\"0\"]}");
  EXPECT_EQ(web::AlarmsDocument(*db_, QStringLiteral("2025-01-01 00:00:00.000"),
                                QStringLiteral("2025-01-02 00:00:00.000")),
            "{\"sensor_count\":0}");
}

// Each row holds the local time with its offset, the value, the status and the sensor id. Sensor 9
// is left out because it was not asked for, and the July row carries +02:00.
TEST_F(WebDatabase, ChartRowsInTimeOrderWithTheirOffsets) {
  AddSample();
  EXPECT_EQ(web::ChartDocument(*db_, QStringLiteral("2024-03-05 00:00:00.000"),
                               QStringLiteral("2024-12-31 00:00:00.000"), {3, 7}),
            "[[\"2024-03-05T14:30:00.000+01:00\",35,4,7],"
            "[\"2024-03-05T14:30:00.000+01:00\",21.5,0,3],"
            "[\"2024-03-05T14:40:00.000+01:00\",29,6,7],"
            "[\"2024-03-05T15:00:00.000+01:00\",36,4,7],"
            "[\"2024-03-05T15:10:00.000+01:00\",-100,-100,7],"
            "[\"2024-07-05T14:30:00.000+02:00\",25,0,3]]");
}

// No ids, or no records in the range, give an empty byte array rather than "[]".
TEST_F(WebDatabase, ChartWithoutRowsIsEmpty) {
  AddSample();
  EXPECT_EQ(web::ChartDocument(*db_, QStringLiteral("2024-03-05 00:00:00.000"),
                               QStringLiteral("2024-03-06 00:00:00.000"), {}),
            QByteArray());
  EXPECT_EQ(web::ChartDocument(*db_, QStringLiteral("2030-01-01 00:00:00.000"),
                               QStringLiteral("2030-01-02 00:00:00.000"), {3}),
            QByteArray());
}

}  // namespace
