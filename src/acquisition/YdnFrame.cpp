#include "acquisition/YdnFrame.h"

#include <cstring>

#include "acquisition/LinkParams.h"

namespace ydn {
namespace {

constexpr char kRequestTemplate[] = "~1001E04AC004F201035C\r";
constexpr size_t kInfoStart = 13;
constexpr size_t kInfoDigits = 8;
constexpr size_t kAnswerChecksumAt = 21;

void WriteHex(char* at, unsigned value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = digits - 1; i >= 0; --i) {
    at[i] = kDigits[value & 0xF];
    value >>= 4;
  }
}

bool IsUpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

unsigned DigitValue(char c) {
  return c > '9' ? unsigned(c) - 55 : unsigned(c) - 48;
}

unsigned HexValue(const char* at, size_t digits) {
  unsigned v = 0;
  for (size_t i = 0; i < digits; ++i) v = (v << 4) | DigitValue(at[i]);
  return v;
}

}  // namespace

uint16_t Checksum(const char* text, size_t length) {
  unsigned sum = 0;
  for (size_t i = 0; i < length; ++i) sum += static_cast<unsigned char>(text[i]);
  return static_cast<uint16_t>(0x10000U - (sum & 0xFFFFU));
}

std::array<char, kRequestLength> Request(uint8_t address) {
  std::array<char, kRequestLength> r{};
  std::memcpy(r.data(), kRequestTemplate, kRequestLength);
  WriteHex(&r[3], address, 2);
  WriteHex(&r[17], Checksum(&r[1], 16), 4);
  return r;
}

int ParseAnswer(const char* answer, uint16_t field, uint16_t* word) {
  char expected[4];
  WriteHex(expected, Checksum(answer + 1, 20), 4);
  if (std::memcmp(expected, answer + kAnswerChecksumAt, 4) != 0) return kLinkError;
  // A frame whose sum happens to match but whose INFO is not upper-case hex would decode to
  // nonsense; it is refused like a checksum error.
  for (size_t i = 0; i < kInfoDigits; ++i)
    if (!IsUpperHexDigit(answer[kInfoStart + i])) return kLinkError;

  if (field == kTemperatureField) {
    const int magnitude = static_cast<int>(HexValue(answer + 14, 3));
    const bool negative = DigitValue(answer[13]) != 0;
    *word = static_cast<uint16_t>(negative ? -magnitude : magnitude);
  } else if (field == kHumidityField) {
    *word = static_cast<uint16_t>(HexValue(answer + 17, 4));
  }
  return kLinkOk;
}

}  // namespace ydn
