#pragma once
// Modbus frames for reading input registers (function code 4) over RTU and TCP: the requests,
// the expected answer lengths, the CRC and the checks on an answer. No I/O here.
#include <array>
#include <cstddef>
#include <cstdint>

namespace modbus {

inline constexpr uint8_t kReadInputRegisters = 4;
inline constexpr uint16_t kMaxRegisterCount = 125;
// Every transaction carries the same identifier; the answer's is not compared.
inline constexpr uint16_t kTransactionId = 0x0102;

// CRC-16/MODBUS (reflected polynomial 0xA001, initial value 0xFFFF). Over a whole RTU frame,
// its CRC bytes included, the result is 0.
uint16_t Crc16(const uint8_t* data, size_t length);

// Unit, 4, address, count, CRC low byte first.
std::array<uint8_t, 8> RtuRequest(uint8_t unit, uint16_t address, uint16_t count);
// MBAP header (transaction 0x0102, protocol 0, length 6, unit), then 4, address, count.
std::array<uint8_t, 12> TcpRequest(uint8_t unit, uint16_t address, uint16_t count);

inline constexpr size_t kRtuExceptionLength = 5;

constexpr size_t RtuAnswerLength(uint16_t count) {
  return 5 + 2 * size_t{count};
}
constexpr size_t TcpAnswerLength(uint16_t count) {
  return 9 + 2 * size_t{count};
}

// The result of an RTU answer to a read of `count` registers from `unit`, of which `got` bytes
// arrived (RtuAnswerLength(count), or fewer when the read stopped short): 0 with the registers
// stored, else the reason (registers untouched): nothing is a timeout; a CRC that does not check
// kLinkBadCheck; another unit or function kLinkWrongAddress; an exception answer its
// ModbusExceptionResult; any other length or byte count kLinkWrongLength.
int RtuAnswerResult(const uint8_t* answer, size_t got, uint8_t unit, uint16_t count,
                    uint16_t* registers);
// A complete TCP answer of TcpAnswerLength(count) bytes; only its length has been checked.
void ParseTcpAnswer(const uint8_t* answer, uint16_t count, uint16_t* registers);

// True when the RTU bytes received so far are exactly one exception answer (unit, function code
// with bit 7 set, exception code, CRC) whose CRC checks: there is no point waiting for more.
bool RtuExceptionComplete(const uint8_t* received, size_t got);

// True once the MBAP length field of the bytes received so far says the frame is complete and
// it is shorter than expected (an exception answer): there is no point waiting for more.
bool TcpFrameEndsShort(const uint8_t* received, size_t got, size_t expected);

}  // namespace modbus
