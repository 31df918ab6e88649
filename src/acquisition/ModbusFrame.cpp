/*
 * Builds the function-4 requests and checks the answers, with no I/O. Words go out and come back
 * big-endian through PutWord and GetWord. RTU frames end with a table-driven CRC-16, low byte
 * first, so the CRC over a whole frame including those two bytes is 0. RtuAnswerResult and
 * RtuExceptionComplete check frames by that rule. Over TCP there is no CRC: TcpFrameEndsShort lets
 * the receiver stop on a short answer, and ParseTcpAnswer only copies registers.
 */
#include "acquisition/ModbusFrame.h"

#include "acquisition/LinkParams.h"

namespace modbus {
namespace {

// The usual pair of tables: high and low byte of the CRC for every value of the running index.
struct CrcTables {
  std::array<uint8_t, 256> hi{};
  std::array<uint8_t, 256> lo{};
  // Being constexpr, the tables are filled at compile time; each entry is the CRC of its index
  // after eight shift-and-xor steps.
  constexpr CrcTables() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned crc = i;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1;
      lo[i] = static_cast<uint8_t>(crc & 0xFF);
      hi[i] = static_cast<uint8_t>(crc >> 8);
    }
  }
};
constexpr CrcTables kCrc;

void PutWord(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value & 0xFF);
}

uint16_t GetWord(const uint8_t* at) {
  return static_cast<uint16_t>((at[0] << 8) | at[1]);
}

}  // namespace

uint16_t Crc16(const uint8_t* data, size_t length) {
  uint8_t lo = 0xFF;
  uint8_t hi = 0xFF;
  for (size_t i = 0; i < length; ++i) {
    // The running low byte xored with the data byte selects the table entry.
    const uint8_t index = lo ^ data[i];
    lo = hi ^ kCrc.lo[index];
    hi = kCrc.hi[index];
  }
  // Returned as hi:lo; RtuRequest sends the low byte first.
  return static_cast<uint16_t>((hi << 8) | lo);
}

std::array<uint8_t, 8> RtuRequest(uint8_t unit, uint16_t address, uint16_t count) {
  // The remaining bytes start at zero; address and count fill bytes 2 to 5, and the CRC covers
  // those first 6 bytes.
  std::array<uint8_t, 8> f{unit, kReadInputRegisters};
  PutWord(&f[2], address);
  PutWord(&f[4], count);
  const uint16_t crc = Crc16(f.data(), 6);
  f[6] = static_cast<uint8_t>(crc & 0xFF);
  f[7] = static_cast<uint8_t>(crc >> 8);
  return f;
}

std::array<uint8_t, 12> TcpRequest(uint8_t unit, uint16_t address, uint16_t count) {
  std::array<uint8_t, 12> f{};
  PutWord(&f[0], kTransactionId);
  PutWord(&f[2], 0);
  // The length 6 counts the unit byte plus the five bytes of function, address and count.
  PutWord(&f[4], 6);
  f[6] = unit;
  f[7] = kReadInputRegisters;
  PutWord(&f[8], address);
  PutWord(&f[10], count);
  return f;
}

int RtuAnswerResult(const uint8_t* answer, size_t got, uint8_t unit, uint16_t count,
                    uint16_t* registers) {
  if (got == 0) return kLinkTimeout;
  // An exception is recognised only as exactly 5 bytes with bit 7 of the function set; any other
  // size must match the full answer length, e.g. 9 bytes for 2 registers.
  const bool exception = got == kRtuExceptionLength && (answer[1] & 0x80) != 0;
  if (got != RtuAnswerLength(count) && !exception) return kLinkWrongLength;
  // The CRC is checked before unit and function, so a corrupted frame reports kLinkBadCheck rather
  // than a wrong address.
  if (Crc16(answer, got) != 0) return kLinkBadCheck;
  if (answer[0] != unit || (answer[1] & 0x7F) != kReadInputRegisters) return kLinkWrongAddress;
  // An exception code of 0 is treated as a malformed frame.
  if (exception) return answer[2] != 0 ? ModbusExceptionResult(answer[2]) : kLinkWrongLength;
  // The byte count must equal 2 × count, e.g. 4 for 2 registers.
  if (answer[2] != 2 * count) return kLinkWrongLength;
  for (uint16_t i = 0; i < count; ++i) registers[i] = GetWord(answer + 3 + 2 * i);
  return kLinkOk;
}

void ParseTcpAnswer(const uint8_t* answer, uint16_t count, uint16_t* registers) {
  // Registers start at offset 9: the 7-byte MBAP header, then the function and the byte count.
  for (uint16_t i = 0; i < count; ++i) registers[i] = GetWord(answer + 9 + 2 * i);
}

bool RtuExceptionComplete(const uint8_t* received, size_t got) {
  return got == kRtuExceptionLength && (received[1] & 0x80) != 0 &&
         Crc16(received, kRtuExceptionLength) == 0;
}

bool TcpFrameEndsShort(const uint8_t* received, size_t got, size_t expected) {
  if (got < 6) return false;
  // The length field counts the bytes after the first 6; e.g. an exception answer carries 3,
  // giving 9, which is less than the 13 expected for 2 registers.
  const size_t frameLength = 6 + size_t{GetWord(received + 4)};
  return frameLength < expected && got >= frameLength;
}

}  // namespace modbus
