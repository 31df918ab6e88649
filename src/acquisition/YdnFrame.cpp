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

// The smallest frame: "~", VER, ADR, CID1, RTN, LENGTH (12 characters), CHKSUM and CR.
constexpr size_t kShortestFrame = 18;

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

bool IsUpperHex(const char* at, size_t digits) {
  for (size_t i = 0; i < digits; ++i)
    if (!IsUpperHexDigit(at[i])) return false;
  return true;
}

// The checksum characters (the four before CR) match the sum over the characters between "~"
// and them.
bool ChecksumMatches(const char* frame, size_t length) {
  char expected[4];
  WriteHex(expected, Checksum(frame + 1, length - 6), 4);
  return std::memcmp(expected, frame + length - 5, 4) == 0;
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

bool FrameEndsShort(const uint8_t* received, size_t got) {
  return got > 0 && got < kAnswerLength && received[got - 1] == '\r';
}

int AnswerResult(const char* answer, size_t got, uint8_t address, uint16_t field, uint16_t* word) {
  if (got == 0) return kLinkTimeout;
  if (got < kShortestFrame || got > kAnswerLength || answer[0] != '~' || answer[got - 1] != '\r')
    return kLinkWrongLength;
  // LENID, the low 12 bits of LENGTH, counts the INFO characters the frame says it carries.
  if (!IsUpperHex(answer + 9, 4) || got != kShortestFrame + (HexValue(answer + 9, 4) & 0xFFF))
    return kLinkWrongLength;
  if (!ChecksumMatches(answer, got) || !IsUpperHex(answer + 3, 6)) return kLinkBadCheck;
  if (HexValue(answer + 3, 2) != address) return kLinkWrongAddress;
  if (const unsigned rtn = HexValue(answer + 7, 2); rtn != 0) return YdnReturnResult(int(rtn));
  if (got != kAnswerLength) return kLinkWrongLength;
  return ParseAnswer(answer, field, word) == kLinkOk ? kLinkOk : kLinkBadCheck;
}

}  // namespace ydn
