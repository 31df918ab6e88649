// Decoding of device words: sentinels, conversions of every variable type, rounding through
// the displaying format, register counts and absolute humidity.
#include <gtest/gtest.h>

#include <QLocale>

#include "acquisition/Decoding.h"

namespace {

// The measurement name and type code select the conversion, and the format sets scale and
// rounding. Decodes says whether DecodeValue must succeed; status and value give what it must
// produce when it does.
struct DecodeCase {
  const char* label;
  const char* measurement;
  const char* type;
  const char* format;
  DeviceWords words;
  bool decodes;
  const char* status;
  double value;
};

const DecodeCase kDecodeCases[] = {
    {"signed tenths", "Temperature", "I", "0.0", {0xFF38}, true, "OK", -20.0},
    {"same word unsigned", "Temperature", "W", "0.0", {0xFF38}, true, "OK", 6533.6},
    {"W whole", "ADC", "W", "0", {123}, true, "OK", 123.0},
    {"W hundredths", "ADC", "W", "0.00", {123}, true, "OK", 1.23},
    {"W other format", "ADC", "W", "0.000", {123}, true, "OK", 0.123},
    {"float high word first", "Temperature", "R2", "0.0", {0x41C8, 0x0000}, true, "OK", 25.0},
    {"float rounded by format", "Temperature", "R2", "0.0", {0x41BB, 0x999A}, true, "OK", 23.5},
    {"float two decimals", "Temperature", "R2", "0.00", {0x41A8, 0x51EC}, true, "OK", 21.04},
    {"temperature sensor error", "Temperature", "R2", "0.0", {9999, 0}, true, "Sensor ?", -101.0},
    {"humidity sensor comm", "Humidity", "W", "0.0", {9998}, true, "Sensor Comm", -104.0},
    {"CO2 9999 is a number", "CO2", "W", "0", {9999}, true, "OK", 9999.0},
    {"CO2 FFFF sensor error", "CO2", "W", "0", {0xFFFF}, true, "Sensor ?", -101.0},
    {"abs. humidity FFFE", "Absolute Humidity", "W", "0.00", {0xFFFE}, true, "Sensor Comm", -104.0},
    {"humidity FFFF is -1", "Humidity", "I", "0.0", {0xFFFF}, true, "OK", -0.1},
    {"prefix I16", "ADC", "I16", "0", {0xFFFE}, true, "OK", -2.0},
    {"b low byte", "ADC", "b", "0", {0x1234}, true, "OK", 52.0},
    {"L1 low word first", "ADC", "L1", "0.0", {0xE240, 0x0001}, true, "OK", 12345.6},
    {"L2 high word first", "ADC", "L2", "0.0", {0x0001, 0xE240}, true, "OK", 12345.6},
    {"L3 bytes swapped", "ADC", "L3", "0.0", {0x0100, 0x40E2}, true, "OK", 12345.6},
    {"L2 negative", "ADC", "L2", "0.00", {0xFFFE, 0x1DC0}, true, "OK", -1234.56},
    {"LL2 64-bit", "ADC", "LL2", "0", {0, 0, 0x0001, 0xE240}, true, "OK", 123456.0},
    {"R1 low word first", "ADC", "R1", "0.0", {0x0000, 0x41C8}, true, "OK", 25.0},
    {"R3 bytes swapped", "ADC", "R3", "0.0", {0xC841, 0x0000}, true, "OK", 25.0},
    {"D1 low word first", "ADC", "D1", "0.0", {0, 0, 0, 0x4039}, true, "OK", 25.0},
    {"D2 high word first", "ADC", "D2", "0.0", {0x4039, 0, 0, 0}, true, "OK", 25.0},
    {"D3 bytes swapped", "ADC", "D3", "0.0", {0x3940, 0, 0, 0}, true, "OK", 25.0},
    {"float NaN", "ADC", "R2", "0.0", {0x7FC0, 0}, false, "", 0.0},
    {"float infinity", "ADC", "R2", "0.0", {0x7F80, 0}, false, "", 0.0},
    {"lower-case w", "ADC", "w", "0", {1}, false, "", 0.0},
};

class DecodeValueTest : public ::testing::TestWithParam<DecodeCase> {
 protected:
  // The C locale fixes the decimal separator used in format rounding, whatever the machine's
  // settings are.
  void SetUp() override { QLocale::setDefault(QLocale::c()); }
};

TEST_P(DecodeValueTest, GivesStatusAndValue) {
  const DecodeCase& c = GetParam();
  const QString format = QString::fromLatin1(c.format);
  // Value and status are seeded with markers, so a failed decode can be shown to leave both
  // untouched.
  double value = 77.0;  // must stay untouched when nothing decodes
  QString status = QStringLiteral("before");
  const bool ok =
      DecodeValue(c.words, QString::fromLatin1(c.measurement), QString::fromLatin1(c.type), format,
                  ScaleDivisor(format), value, status);
  ASSERT_EQ(ok, c.decodes);
  if (!c.decodes) {
    EXPECT_EQ(value, 77.0);
    EXPECT_EQ(status, QStringLiteral("before"));
    return;
  }
  EXPECT_EQ(status, QString::fromLatin1(c.status));
  EXPECT_DOUBLE_EQ(value, c.value);
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeValueTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) {
                           std::string n = info.param.label;
                           // gtest accepts only letters, digits and underscores in parameter
                           // names, so every other character of the label becomes '_'. The cast
                           // avoids passing a negative char to isalnum.
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// "R2x" still counts 2, so text after a known code is ignored. A leading space or lower case gives
// 0, and "LL2" gives 4 rather than the 2 of an L code.
TEST(Decoding, RegisterCountsFollowTheFirstMatchingCode) {
  const std::pair<const char*, int> cases[] = {
      {"b", 1},   {"W", 1},  {"I16", 1}, {"L1", 2}, {"L2", 2}, {"L3", 2}, {"LL2", 4}, {"R1", 2},
      {"R2x", 2}, {"R3", 2}, {"D1", 4},  {"D3", 4}, {"w", 0},  {"", 0},   {"X", 0},   {" W", 0}};
  for (const auto& [text, count] : cases)
    EXPECT_EQ(RegisterCount(QString::fromLatin1(text)), count) << text;
}

// Only the four exact texts get a divisor above 1. A trailing space, an empty text or a "#"
// pattern all fall back to 1.
TEST(Decoding, ScaleDivisorComparesTheFormatExactly) {
  const std::pair<const char*, int> cases[] = {
      {"0", 1000}, {"0.0", 100}, {"0.00", 10}, {"0.000", 1}, {"", 1}, {"0.0 ", 1}, {"#.0", 1}};
  for (const auto& [text, div] : cases)
    EXPECT_EQ(ScaleDivisor(QString::fromLatin1(text)), div) << text;
}

TEST(Decoding, AbsoluteHumidityIsTruncatedToThreeDecimals) {
  struct Case {
    double rh, t, ah;
  };
  // EXPECT_DOUBLE_EQ needs the result to equal the three-decimal number almost exactly, so
  // AbsoluteHumidity itself must cut off any further digits.
  for (const Case& c : {Case{50.0, 25.0, 11.509}, Case{80.0, -10.0, 1.888}, Case{100.0, 0.0, 4.848},
                        Case{45.0, 21.0, 8.239}})
    EXPECT_DOUBLE_EQ(AbsoluteHumidity(c.rh, c.t), c.ah) << c.rh << " " << c.t;
}

TEST(Decoding, FormatRoundingFollowsTheLocaleSeparator) {
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  double value = 0;
  QString status;
  // Under a German default locale, format "0.0" writes a decimal comma. The result 23.5 shows the
  // rounded text is read back in that same locale.
  ASSERT_TRUE(DecodeValue({0x41BB, 0x999A}, QStringLiteral("Temperature"), QStringLiteral("R2"),
                          QStringLiteral("0.0"), 100, value, status));
  EXPECT_DOUBLE_EQ(value, 23.5);
  // Restores the C locale, so later cases in the same process do not inherit the German one.
  QLocale::setDefault(QLocale::c());
}

}  // namespace
