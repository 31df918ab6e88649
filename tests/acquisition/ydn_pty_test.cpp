// One YDN reading over a serial pty pair: the request on the wire, the pauses around the write,
// and the answer's fields.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "acquisition/Ydn.h"
#include "link_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long long MsSince(Clock::time_point t) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - t).count();
}

TEST(YdnSerial, ReadingWithPauses) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RawSerialEnd device(pty.a());
  ASSERT_TRUE(device.ok());
  TYdn ydn;
  ASSERT_EQ(ydn.OpenLink(SerialParams(pty.b(), 2000, 1)), kLinkOk);

  for (uint16_t field : {13, 17}) {
    uint16_t word = 0;
    const auto start = Clock::now();
    auto read = std::async(std::launch::async, [&] { return ydn.ReadYdnValue(field, &word); });
    const auto request = device.Read(64, '\r', 2000);
    const long long requestAt = MsSince(start);
    EXPECT_EQ(std::string(request.begin(), request.end()), "~1001E04AC004F201FCA4\r");
    EXPECT_GE(requestAt, 105) << "no pause before the write";
    const std::string answer = "~1001E000800800FA01F4FBD7\r";
    device.Write({answer.begin(), answer.end()});
    ASSERT_EQ(read.get(), kLinkOk);
    // The pause after the write comes before the answer is taken.
    EXPECT_GE(MsSince(start), 218);
    EXPECT_EQ(word, field == 13 ? 250 : 500);
  }
  EXPECT_EQ(ydn.CloseLink(), kLinkOk);
}

// A frame that ends (CR) one character short is taken as it is, and refused for its length.
TEST(YdnSerial, AnswerOfWrongLengthIsRefused) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RawSerialEnd device(pty.a());
  TYdn ydn;
  ASSERT_EQ(ydn.OpenLink(SerialParams(pty.b(), 400, 1)), kLinkOk);
  uint16_t word = 0x5555;
  auto read = std::async(std::launch::async, [&] { return ydn.ReadYdnValue(13, &word); });
  ASSERT_EQ(device.Read(64, '\r', 2000).size(), 22u);
  const std::string shortAnswer = "~1001E000800800FA01F4FBD\r";
  device.Write({shortAnswer.begin(), shortAnswer.end()});
  EXPECT_EQ(read.get(), kLinkWrongLength);
  EXPECT_EQ(word, 0x5555);
  ydn.CloseLink();
}

TEST(YdnSerial, NoPortGivesNoPortAfterThePauses) {
  TYdn ydn;
  uint16_t word = 0;
  int result = 0;
  const long long ms = TimedMs([&] { result = ydn.ReadYdnValue(13, &word); });
  EXPECT_EQ(result, kLinkNoPort);
  EXPECT_GE(ms, 218);
}

}  // namespace
