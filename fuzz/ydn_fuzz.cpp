// YDN answer check as the reader runs it: the first byte picks the field, the rest fills the
// 26-character answer buffer (zeros where the line delivered less).
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "acquisition/LinkParams.h"
#include "acquisition/YdnFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static constexpr uint16_t kFields[] = {ydn::kTemperatureField, ydn::kHumidityField, 0, 1, 21};
  const uint16_t field = kFields[data[0] % std::size(kFields)];
  ++data, --size;

  std::array<uint8_t, ydn::kAnswerLength> answer{};
  std::memcpy(answer.data(), data, std::min(size, answer.size()));
  uint16_t word = 0x5A5A;
  const int r = ydn::ParseAnswer(reinterpret_cast<const char*>(answer.data()), field, &word);
  if (r != kLinkOk && r != kLinkError) std::abort();
  const bool takesWord = field == ydn::kTemperatureField || field == ydn::kHumidityField;
  if ((r != kLinkOk || !takesWord) && word != 0x5A5A) std::abort();

  // The serial check of the same characters: one of the known reasons, the word kept on failure.
  uint16_t serialWord = 0x5A5A;
  const size_t got = std::min(size, answer.size());
  const int s =
      ydn::AnswerResult(reinterpret_cast<const char*>(answer.data()), got, 1, field, &serialWord);
  const bool known = s == kLinkOk || s == kLinkTimeout || s == kLinkWrongLength ||
                     s == kLinkBadCheck || s == kLinkWrongAddress ||
                     (s <= kYdnReturn1 && s >= kYdnReturnLast);
  if (!known || (s != kLinkOk && serialWord != 0x5A5A)) std::abort();

  const auto req = ydn::Request(answer[0]);
  if (req[0] != '~' || req[ydn::kRequestLength - 1] != '\r') std::abort();
  return 0;
}
