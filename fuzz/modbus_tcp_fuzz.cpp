// Modbus TCP answer check as the reader runs it: the first byte picks the register count, the
// rest arrives byte by byte; after every byte the MBAP length decides whether a short frame has
// ended, and a complete answer goes to the register copy.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "acquisition/ModbusFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint16_t count = uint16_t(1 + data[0] % modbus::kMaxRegisterCount);
  ++data, --size;

  std::array<uint8_t, 300> answer{};
  const size_t expected = modbus::TcpAnswerLength(count);
  const size_t got = std::min(size, expected);
  for (size_t n = 1; n <= got; ++n) {
    answer[n - 1] = data[n - 1];
    if (modbus::TcpFrameEndsShort(answer.data(), n, expected)) {
      // Only a frame whose own length is reached and is short of the full answer ends early.
      const size_t frameLength = 6 + size_t(answer[4] << 8 | answer[5]);
      if (n < 6 || frameLength >= expected || n < frameLength) std::abort();
      return 0;
    }
  }
  if (got < expected) return 0;  // the reader times out
  std::array<uint16_t, modbus::kMaxRegisterCount + 1> regs{};
  regs[count] = 0xBEEF;
  modbus::ParseTcpAnswer(answer.data(), count, regs.data());
  if (regs[count] != 0xBEEF) std::abort();
  if (regs[0] != uint16_t(answer[9] << 8 | answer[10])) std::abort();
  return 0;
}
