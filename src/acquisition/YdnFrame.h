#pragma once
// YDN (YD/T 1363.3) ASCII frames: the one request this system sends, the checksum, and the
// answer check with the temperature and humidity fields. No I/O here.
#include <array>
#include <cstddef>
#include <cstdint>

namespace ydn {

inline constexpr size_t kRequestLength = 22;
inline constexpr size_t kAnswerLength = 26;
inline constexpr uint16_t kTemperatureField = 13;  // INFO digits 1-4: sign digit, 12-bit magnitude
inline constexpr uint16_t kHumidityField = 17;     // INFO digits 5-8: 16-bit word

// 65536 minus the sum of the character codes, modulo 65536.
uint16_t Checksum(const char* text, size_t length);

// "~10", address as two upper-case hex digits, "E04AC004F201", checksum over positions 1-16, CR.
std::array<char, kRequestLength> Request(uint8_t address);

// Checks a 26-character answer and takes one field from it. Returns 0 with *word set for fields
// 13 and 17, 0 with *word untouched for any other field, and -1 when the checksum characters
// (positions 21-24) differ from the checksum over positions 1-20 or the INFO digits are not
// upper-case hexadecimal.
int ParseAnswer(const char* answer, uint16_t field, uint16_t* word);

// True when the characters received so far end a frame (CR) before kAnswerLength: an answer
// with a return code carries no INFO, so no more characters will come.
bool FrameEndsShort(const uint8_t* received, size_t got);

// The result of an answer of `got` characters to a request to `address`: 0 with the field
// taken as ParseAnswer does; nothing is a timeout; a frame cut short, or longer or shorter than
// its LENGTH field says, kLinkWrongLength; a checksum that does not check, or INFO that is not
// upper-case hex, kLinkBadCheck; another address kLinkWrongAddress; RTN other than 00
// YdnReturnResult(rtn); an answer without the 8 INFO characters kLinkWrongLength (word untouched
// on failure).
int AnswerResult(const char* answer, size_t got, uint8_t address, uint16_t field, uint16_t* word);

}  // namespace ydn
