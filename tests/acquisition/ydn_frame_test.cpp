// YDN frames: the request for an address, the checksum, and the answer check with its fields.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/LinkParams.h"
#include "acquisition/YdnFrame.h"

namespace {

// Compares every one of the kRequestLength characters of a built request, the closing CR included,
// as one string.
std::string AsText(const std::array<char, ydn::kRequestLength>& r) {
  return std::string(r.data(), r.size());
}

// An answer with the INFO digits given and a correct checksum.
std::string Answer(const std::string& info) {
  // The header is fixed for address 01 with return code 00 and an eight-digit INFO; the checksum
  // is computed over everything between the '~' and the four checksum digits, then written as
  // upper-case hex.
  std::string body = "1001E0008008" + info;
  char sum[5];
  std::snprintf(sum, sizeof sum, "%04X", ydn::Checksum(body.data(), body.size()));
  return "~" + body + sum + "\r";
}

TEST(YdnFrame, Requests) {
  EXPECT_EQ(AsText(ydn::Request(1)), "~1001E04AC004F201FCA4\r");
  EXPECT_EQ(AsText(ydn::Request(0xA5)), "~10A5E04AC004F201FC8F\r");
  // Addresses 0 and 255, the ends of the byte's range, land at characters 3 and 4 as two
  // upper-case hex digits.
  EXPECT_EQ(AsText(ydn::Request(0)).substr(3, 2), "00");
  EXPECT_EQ(AsText(ydn::Request(255)).substr(3, 2), "FF");
}

TEST(YdnFrame, ChecksumIsTheTwosComplementOfTheSum) {
  EXPECT_EQ(ydn::Checksum("1001E000800800FA01F4", 20), 0xFBD7);
  EXPECT_EQ(ydn::Checksum("", 0), 0);  // 65536 - 0 modulo 65536
}

TEST(YdnFrame, KnownAnswerGivesTemperatureAndHumidity) {
  const std::string answer = "~1001E000800800FA01F4FBD7\r";
  // ParseAnswer gets no length, so the frame must be exactly kAnswerLength characters: '~', 12
  // header digits, 8 INFO digits, 4 checksum digits and the CR make 26.
  ASSERT_EQ(answer.size(), ydn::kAnswerLength);
  uint16_t word = 0;
  ASSERT_EQ(ydn::ParseAnswer(answer.data(), ydn::kTemperatureField, &word), kLinkOk);
  EXPECT_EQ(word, 250);
  ASSERT_EQ(ydn::ParseAnswer(answer.data(), ydn::kHumidityField, &word), kLinkOk);
  EXPECT_EQ(word, 500);
  // Any other field: accepted, the word is left alone.
  word = 0x1234;
  // Field 5 is neither the temperature nor the humidity field.
  EXPECT_EQ(ydn::ParseAnswer(answer.data(), 5, &word), kLinkOk);
  EXPECT_EQ(word, 0x1234);
}

TEST(YdnFrame, DamagedAnswersAreRefused) {
  const std::string good = "~1001E000800800FA01F4FBD7\r";
  std::string changedDigit = good;
  // Index 16 is the 'A' of 00FA, inside INFO (indices 13 to 20); index 24 below is the last
  // checksum digit.
  changedDigit[16] = 'B';  // INFO digit changed, checksum left as it was
  std::string lower = good;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string changedChecksum = good;
  changedChecksum[24] = '8';
  for (const std::string& bad : {changedDigit, lower, changedChecksum}) {
    uint16_t word = 7;
    EXPECT_EQ(ydn::ParseAnswer(bad.data(), ydn::kTemperatureField, &word), kLinkError) << bad;
    EXPECT_EQ(word, 7);
  }
}

// Both frames pass the checksum, so their refusal shows that the parser also checks for upper-case
// hex digits.
TEST(YdnFrame, RightSumIsNotEnough) {
  // Lower-case frame whose checksum is right for its own characters, written in lower case.
  std::string lower = "1001e000800800fa01f4";
  char sum[5];
  std::snprintf(sum, sizeof sum, "%04x", ydn::Checksum(lower.data(), lower.size()));
  lower = "~" + lower + sum + "\r";
  // INFO with a character that is no hex digit, checksum right for it.
  std::string text = "1001E000800800G001F4";
  std::snprintf(sum, sizeof sum, "%04X", ydn::Checksum(text.data(), text.size()));
  const std::string nonHex = "~" + text + sum + "\r";
  for (const std::string& bad : {lower, nonHex}) {
    uint16_t word = 7;
    EXPECT_EQ(ydn::ParseAnswer(bad.data(), ydn::kTemperatureField, &word), kLinkError) << bad;
    EXPECT_EQ(word, 7);
  }
}

TEST(YdnFrame, TemperatureSign) {
  struct Case {
    const char* info;
    int16_t temperature;
  };
  const Case cases[] = {
      {"0000", 0}, {"00FA", 250}, {"0FFF", 4095}, {"1032", -50}, {"F032", -50}, {"8001", -1},
  };
  // The cases expect a nonzero top digit to make the value negative, with the low three digits as
  // its size: 1032 and F032 both give -50 and 8001 gives -1, while 0FFF stays 4095.
  for (const auto& c : cases) {
    const std::string answer = Answer(std::string(c.info) + "01F4");
    uint16_t word = 0;
    ASSERT_EQ(ydn::ParseAnswer(answer.data(), ydn::kTemperatureField, &word), kLinkOk) << c.info;
    EXPECT_EQ(static_cast<int16_t>(word), c.temperature) << c.info;
  }
}

// A frame with the header fields given, INFO, and a checksum (right unless told otherwise).
std::string Frame(const std::string& address, const std::string& rtn, const std::string& info,
                  int checksumOffset = 0) {
  // With no INFO the length field is 0000, otherwise 8008; the offset is added to the right
  // checksum and cut to 16 bits, so an offset of 1 makes it wrong by one.
  const std::string body = "10" + address + "E0" + rtn + (info.empty() ? "0000" : "8008") + info;
  char sum[5];
  std::snprintf(sum, sizeof sum, "%04X",
                uint16_t(ydn::Checksum(body.data(), body.size()) + checksumOffset));
  return "~" + body + sum + "\r";
}

// Each way an answer to address 01 fails gives its own reason; the word stays as it was.
TEST(YdnFrame, AnswerFailuresKeepTheirReason) {
  const std::string good = Frame("01", "00", "00FA01F4");
  uint16_t word = 0;
  // AnswerResult, unlike ParseAnswer, is given the received length and the address expected, here
  // 1.
  ASSERT_EQ(ydn::AnswerResult(good.data(), good.size(), 1, ydn::kTemperatureField, &word), kLinkOk);
  EXPECT_EQ(word, 250);
  std::string lower = good;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* what;
    std::string text;
    int result;
  } cases[] = {
      {"nothing", "", kLinkTimeout},
      {"cut short", good.substr(0, 25), kLinkWrongLength},
      {"no CR", good.substr(0, 25) + "0", kLinkWrongLength},
      {"bad checksum", Frame("01", "00", "00FA01F4", 1), kLinkBadCheck},
      {"lower case", lower, kLinkBadCheck},
      {"another address", Frame("02", "00", "00FA01F4"), kLinkWrongAddress},
      {"return code 2", Frame("01", "02", ""), YdnReturnResult(2)},
      {"return code E0", Frame("01", "E0", ""), YdnReturnResult(0xE0)},
      {"return code with a bad checksum", Frame("01", "04", "", 1), kLinkBadCheck},
      {"no INFO, RTN 00", Frame("01", "00", ""), kLinkWrongLength},
      {"short INFO", Frame("01", "00", "00FA"), kLinkWrongLength},
  };
  // The cases show the order of the checks: the checksum is refused before a return code is read,
  // and an RTN of 00 without eight INFO digits is a length fault.
  for (const auto& c : cases) {
    uint16_t w = 7;
    EXPECT_EQ(ydn::AnswerResult(c.text.data(), c.text.size(), 1, ydn::kTemperatureField, &w),
              c.result)
        << c.what;
    EXPECT_EQ(w, 7) << c.what;
  }
}

// A frame without INFO ends at its CR before kAnswerLength; one character less, or a full-length
// answer, is not such a frame.
TEST(YdnFrame, AShortFrameEndsAtItsCarriageReturn) {
  const std::string rtn = Frame("01", "04", "");
  const auto* bytes = reinterpret_cast<const uint8_t*>(rtn.data());
  EXPECT_TRUE(ydn::FrameEndsShort(bytes, rtn.size()));
  EXPECT_FALSE(ydn::FrameEndsShort(bytes, rtn.size() - 1));
  const std::string whole = Frame("01", "00", "00FA01F4");
  EXPECT_FALSE(ydn::FrameEndsShort(reinterpret_cast<const uint8_t*>(whole.data()), whole.size()));
}

}  // namespace
