// Modbus RTU answer check as the reader runs it: the first byte picks the register count, the
// rest is what the serial line delivered (up to the expected length). Every answer gets one of
// the known reasons.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "acquisition/LinkParams.h"
#include "acquisition/ModbusFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t count = uint16_t(1 + data[0] % modbus::kMaxRegisterCount);
  ++data, --size;

  std::array<uint8_t, 300> answer{};
  const size_t expected = modbus::RtuAnswerLength(count);
  const size_t got = std::min(size, expected);
  std::memcpy(answer.data(), data, got);

  std::array<uint16_t, modbus::kMaxRegisterCount + 1> regs{};
  regs[count] = 0xBEEF;  // one past the count: must stay untouched
  const int r = modbus::RtuAnswerResult(answer.data(), got, 1, count, regs.data());
  const bool known = r == kLinkOk || r == kLinkTimeout || r == kLinkWrongLength ||
                     r == kLinkBadCheck || r == kLinkWrongAddress ||
                     (r <= kModbusException1 && r >= kModbusExceptionLast);
  if (!known) std::abort();
  if (regs[count] != 0xBEEF) std::abort();
  // A frame that passes the check is whole and has a zero CRC over all of it, by definition.
  if (r == kLinkOk && (got != expected || modbus::Crc16(answer.data(), expected) != 0))
    std::abort();

  // The request built for the same count always checks.
  const auto req = modbus::RtuRequest(answer[0], uint16_t(answer[2] << 8 | answer[3]), count);
  if (modbus::Crc16(req.data(), req.size()) != 0) std::abort();
  return 0;
}
