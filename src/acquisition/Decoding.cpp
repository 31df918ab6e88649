/*
 * Turns up to four 16-bit device words into a number. Sentinels of the measurement type are
 * checked first. Then a conversion is picked by the variable type's code prefix: integers are
 * scaled by the format's divisor, and floats are reinterpreted from their bits. The result is then
 * passed through its displayed text so the stored value matches the grid. The type table gives
 * both the conversion and the number of registers to request. Absolute humidity and the sentinel
 * words of its inputs are also handled here.
 */
#include "acquisition/Decoding.h"

#include <bit>
#include <cmath>
#include <utility>

#include "acquisition/Evaluation.h"
#include "acquisition/LiveTables.h"

namespace {

struct TypeEntry {
  const char* code;
  VariableType type;
  int registers;
};

// Match order matters: "LL2" must not be taken for "L2", so the table keeps this order.
constexpr std::array<TypeEntry, 13> kTypes = {{
    {"b", VariableType::b, 1},
    {"W", VariableType::W, 1},
    {"I", VariableType::I, 1},
    {"L1", VariableType::L1, 2},
    {"L2", VariableType::L2, 2},
    {"L3", VariableType::L3, 2},
    {"LL2", VariableType::LL2, 4},
    {"R1", VariableType::R1, 2},
    {"R2", VariableType::R2, 2},
    {"R3", VariableType::R3, 2},
    {"D1", VariableType::D1, 4},
    {"D2", VariableType::D2, 4},
    {"D3", VariableType::D3, 4},
}};

// The first code the text starts with wins, so text after the code is ignored ("W" matches "Wx");
// no match gives nullptr.
const TypeEntry* FindType(const QString& text) {
  for (const TypeEntry& e : kTypes)
    if (text.startsWith(QLatin1String(e.code), Qt::CaseSensitive)) return &e;
  return nullptr;
}

uint16_t SwapBytes(uint16_t w) {
  // Example: 0x1234 becomes 0x3412.
  return uint16_t((w << 8) | (w >> 8));
}

// Word orders of the multi-register types: 1 low word first, 2 high word first, 3 high word
// first with the two bytes of every word swapped.
enum class Order { LowFirst, HighFirst, BytesSwapped };

uint32_t Join32(const DeviceWords& w, Order o) {
  switch (o) {
    case Order::LowFirst:
      // Example: words {0x0001, 0x0002} join to 0x00020001 here and to 0x00010002 with HighFirst.
      return (uint32_t(w[1]) << 16) | w[0];
    case Order::HighFirst:
      return (uint32_t(w[0]) << 16) | w[1];
    case Order::BytesSwapped:
      // This keeps the high-word-first layout but swaps the bytes inside each word.
      return (uint32_t(SwapBytes(w[0])) << 16) | SwapBytes(w[1]);
  }
  return 0;
}

uint64_t Join64(const DeviceWords& w, Order o) {
  uint64_t v = 0;
  for (int i = 0; i < 4; ++i) {
    // LowFirst reads from index 3 down to 0, so the last word ends in the top 16 bits; the other
    // orders read from 0 up.
    const int idx = (o == Order::LowFirst) ? 3 - i : i;
    const uint16_t word = (o == Order::BytesSwapped) ? SwapBytes(w[size_t(idx)]) : w[size_t(idx)];
    v = (v << 16) | word;
  }
  return v;
}

// A scaled integer: n × divisor / 1000 puts the decimal point where the format wants it.
double Scaled(double n, int divisor) {
  // Example: format "0.0" gives divisor 100, so a raw 235 becomes 235 × 100 / 1000 = 23.5.
  return n * divisor / 1000.0;
}

// The number the words stand for; false when they hold none.
bool Convert(const DeviceWords& w, VariableType t, int divisor, double& out) {
  switch (t) {
    case VariableType::b:
      // Only the low byte of the word is used.
      out = Scaled(w[0] & 0xFF, divisor);
      return true;
    case VariableType::W:
      out = Scaled(w[0], divisor);
      return true;
    case VariableType::I:
      // The cast makes the word signed, so 0xFFFF reads as -1.
      out = Scaled(int16_t(w[0]), divisor);
      return true;
    case VariableType::L1:
      out = Scaled(int32_t(Join32(w, Order::LowFirst)), divisor);
      return true;
    case VariableType::L2:
      out = Scaled(int32_t(Join32(w, Order::HighFirst)), divisor);
      return true;
    case VariableType::L3:
      out = Scaled(int32_t(Join32(w, Order::BytesSwapped)), divisor);
      return true;
    case VariableType::LL2:
      out = Scaled(double(int64_t(Join64(w, Order::HighFirst))), divisor);
      return true;
    case VariableType::R1:
      // Floats are not scaled; they break out of the switch to the finiteness check.
      out = std::bit_cast<float>(Join32(w, Order::LowFirst));
      break;
    case VariableType::R2:
      out = std::bit_cast<float>(Join32(w, Order::HighFirst));
      break;
    case VariableType::R3:
      out = std::bit_cast<float>(Join32(w, Order::BytesSwapped));
      break;
    case VariableType::D1:
      out = std::bit_cast<double>(Join64(w, Order::LowFirst));
      break;
    case VariableType::D2:
      out = std::bit_cast<double>(Join64(w, Order::HighFirst));
      break;
    case VariableType::D3:
      out = std::bit_cast<double>(Join64(w, Order::BytesSwapped));
      break;
    case VariableType::None:
      return false;
  }
  // Only float types reach this point, so NaN or infinity means no number.
  return std::isfinite(out);
}

bool IsOneOf(const QString& s, const char* a, const char* b) {
  return s == QLatin1String(a) || s == QLatin1String(b);
}

// The device's own marks for a missing or unreachable sensing element.
bool CheckSentinel(uint16_t first, const QString& measurementType, double& value,
                   QString& statusText) {
  uint16_t error = 0, commError = 0;
  // Only these four types have sentinels; for any other type, 9999 is an ordinary reading.
  if (IsOneOf(measurementType, "Temperature", "Humidity")) {
    error = 9999;
    commError = 9998;
  } else if (IsOneOf(measurementType, "CO2", "Absolute Humidity")) {
    error = 0xFFFF;
    commError = 0xFFFE;
  } else {
    return false;
  }
  // Only the first word is compared, whatever the variable type.
  if (first == error) {
    value = kSensorError;
    statusText = QStringLiteral("Sensor ?");
    return true;
  }
  if (first == commError) {
    value = kSensorCommError;
    statusText = QStringLiteral("Sensor Comm");
    return true;
  }
  return false;
}

}  // namespace

VariableType MatchVariableType(const QString& text) {
  const TypeEntry* e = FindType(text);
  return e ? e->type : VariableType::None;
}

int RegisterCount(const QString& variableType) {
  const TypeEntry* e = FindType(variableType);
  return e ? e->registers : 0;
}

int ScaleDivisor(const QString& displayingFormat) {
  // Formats must match exactly; any other format gets divisor 1, so an integer is divided by 1000.
  if (displayingFormat == QLatin1String("0")) return 1000;
  if (displayingFormat == QLatin1String("0.0")) return 100;
  if (displayingFormat == QLatin1String("0.00")) return 10;
  return 1;
}

bool DecodeValue(const DeviceWords& words, const QString& measurementType,
                 const QString& variableType, const QString& displayingFormat, int scaleDivisor,
                 double& value, QString& statusText) {
  // Sentinels are checked first so a marker word is never converted into a number.
  if (CheckSentinel(words[0], measurementType, value, statusText)) return true;
  double v = 0.0;
  if (!Convert(words, MatchVariableType(variableType), scaleDivisor, v)) return false;
  // The value kept and judged is exactly the one the grid shows.
  double shown = 0.0;
  // If the formatted text cannot be parsed back, the unrounded value is kept.
  if (!ParseDisplayedValue(FormatValue(v, displayingFormat), shown)) shown = v;
  value = shown;
  statusText = QStringLiteral("OK");
  return true;
}

double AbsoluteHumidity(double relativeHumidity, double temperature) {
  const double t = temperature;
  // Example: 20 °C and 50 % give about 8.64 g/m³; dividing by t + 273.15 uses the temperature in
  // kelvin.
  const double ah = 6.11 * std::pow(2.718281828459045, 17.67 * t / (t + 243.5)) * relativeHumidity *
                    2.1674 / (t + 273.15);
  const double milli = ah * 1000.0;
  // Past about 9e15 a double has no fractional part left to cut, and non-finite values cannot be
  // truncated, so either is returned as is.
  if (!std::isfinite(milli) || std::fabs(milli) > 9.0e15) return ah;
  // Truncation moves toward zero rather than rounding: 8.6369 becomes 8.636.
  return std::trunc(milli) / 1000.0;
}

SensorWordCheck CheckSensorWord(int16_t word) {
  // The signed word is compared, so only 9999 and 9998 match; the default result has isSentinel
  // false.
  if (word == 9999) return {true, kSensorError, QStringLiteral("Sensor ?")};
  if (word == 9998) return {true, kSensorCommError, QStringLiteral("Sensor Comm")};
  return {};
}
