// Modbus frames byte for byte: requests, expected lengths, CRC and the checks on answers.
#include <gtest/gtest.h>

#include <vector>

#include "acquisition/LinkParams.h"
#include "acquisition/ModbusFrame.h"

namespace {

// Appends the CRC low byte first, the order RTU frames carry it in.
std::vector<uint8_t> WithCrc(std::vector<uint8_t> frame) {
  const uint16_t crc = modbus::Crc16(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(crc & 0xFF));
  frame.push_back(static_cast<uint8_t>(crc >> 8));
  return frame;
}

TEST(ModbusFrame, CrcKnownAnswers) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(modbus::Crc16(check, sizeof check), 0x4B37);  // the catalogue's check value
  // With no bytes, the result is the CRC's starting value.
  EXPECT_EQ(modbus::Crc16(nullptr, 0), 0xFFFF);
  const uint8_t request[] = {0x01, 0x04, 0x00, 0x00, 0x00, 0x01};
  // Sent low byte first, this is 31 CA, the tail of the first RtuRequests case.
  EXPECT_EQ(modbus::Crc16(request, sizeof request), 0xCA31);
  // Over a whole frame, CRC included, the result is zero.
  const auto frame = WithCrc({0x11, 0x04, 0x02, 0x00, 0x0A});
  // This zero residue is what RtuExceptionComplete relies on to accept a frame.
  EXPECT_EQ(modbus::Crc16(frame.data(), frame.size()), 0);
}

TEST(ModbusFrame, RtuRequests) {
  struct Case {
    uint8_t unit;
    uint16_t address, count;
    std::array<uint8_t, 8> bytes;
  };
  const Case cases[] = {
      {1, 0, 1, {0x01, 0x04, 0x00, 0x00, 0x00, 0x01, 0x31, 0xCA}},
      {1, 30001, 1, {0x01, 0x04, 0x75, 0x31, 0x00, 0x01, 0x7A, 0x09}},  // no offset taken off
      {0x11, 0x0008, 1, {0x11, 0x04, 0x00, 0x08, 0x00, 0x01, 0xB2, 0x98}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(modbus::RtuRequest(c.unit, c.address, c.count), c.bytes) << c.address;
  }
  // An RTU answer is 5 + 2n bytes: unit, function, byte count, 2n data bytes and 2 CRC bytes, so 1
  // gives 7, 2 gives 9 and 4 gives 13.
  EXPECT_EQ(modbus::RtuAnswerLength(1), 7u);
  EXPECT_EQ(modbus::RtuAnswerLength(2), 9u);
  EXPECT_EQ(modbus::RtuAnswerLength(4), 13u);
}

TEST(ModbusFrame, TcpRequest) {
  // Transaction 0x0102, protocol 0, and length 6, which covers unit, function, two address bytes
  // and two count bytes.
  const std::array<uint8_t, 12> expected{0x01, 0x02, 0x00, 0x00, 0x00, 0x06,
                                         0x01, 0x04, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(modbus::TcpRequest(1, 0, 1), expected);
  // A TCP answer is 9 + 2n bytes: 6 header bytes, then unit, function and byte count, then the
  // data; 1 register gives 11.
  EXPECT_EQ(modbus::TcpAnswerLength(1), 11u);
  // The unit sits at index 6, the address at 8 and 9 (high byte first), and the count's low byte
  // at 11.
  const auto big = modbus::TcpRequest(0xF7, 0x7531, 4);
  EXPECT_EQ(big[6], 0xF7);
  EXPECT_EQ(big[8], 0x75);
  EXPECT_EQ(big[9], 0x31);
  EXPECT_EQ(big[11], 4);
}

TEST(ModbusFrame, RtuAnswerStoresRegisters) {
  // Byte count 4 holds two big-endian registers: 00 FA is 250 and FF 38 is 0xFF38.
  const auto answer = WithCrc({0x01, 0x04, 0x04, 0x00, 0xFA, 0xFF, 0x38});
  uint16_t regs[2] = {0x1111, 0x2222};
  ASSERT_EQ(modbus::RtuAnswerResult(answer.data(), answer.size(), 1, 2, regs), kLinkOk);
  EXPECT_EQ(regs[0], 250);
  EXPECT_EQ(regs[1], 0xFF38);
}

// Every way an answer to "unit 1, two registers" fails gives its own reason and leaves the
// registers alone.
TEST(ModbusFrame, RtuAnswerFailuresKeepTheirReason) {
  auto damaged = WithCrc({0x01, 0x04, 0x04, 0x00, 0xFA, 0xFF, 0x38});
  // The frame is 7 bytes plus the CRC, so index 8 is the CRC's high byte.
  damaged[8] ^= 0x01;  // CRC high byte
  auto cut = WithCrc({0x01, 0x04, 0x04, 0x00, 0xFA, 0xFF, 0x38});
  cut.pop_back();
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int result;
  };
  // A wrong function code gives the same result as a wrong unit, kLinkWrongAddress.
  const Case cases[] = {
      {"nothing", {}, kLinkTimeout},
      {"bad CRC", damaged, kLinkBadCheck},
      {"cut short", cut, kLinkWrongLength},
      {"one byte", {0x01}, kLinkWrongLength},
      {"another unit", WithCrc({0x02, 0x04, 0x04, 0x00, 0xFA, 0xFF, 0x38}), kLinkWrongAddress},
      {"another function", WithCrc({0x01, 0x03, 0x04, 0x00, 0xFA, 0xFF, 0x38}), kLinkWrongAddress},
      {"byte count", WithCrc({0x01, 0x04, 0x03, 0x00, 0xFA, 0xFF, 0x38}), kLinkWrongLength},
      {"one register", WithCrc({0x01, 0x04, 0x02, 0x00, 0xFA}), kLinkWrongLength},
      {"exception 1", WithCrc({0x01, 0x84, 0x01}), kModbusException1},
      {"exception 4", WithCrc({0x01, 0x84, 0x04}), kModbusException4},
      {"exception 11", WithCrc({0x01, 0x84, 0x0B}), ModbusExceptionResult(11)},
      {"exception, bad CRC", {0x01, 0x84, 0x02, 0xC2, 0xC0}, kLinkBadCheck},
      {"exception of another unit", WithCrc({0x03, 0x84, 0x02}), kLinkWrongAddress},
      {"exception of another function", WithCrc({0x01, 0x83, 0x02}), kLinkWrongAddress},
      {"exception cut short", {0x01, 0x84}, kLinkWrongLength},
  };
  for (const auto& c : cases) {
    // Only c.bytes.size() is passed as the length; the rest of the buffer is zeros.
    std::array<uint8_t, 300> buffer{};
    std::copy(c.bytes.begin(), c.bytes.end(), buffer.begin());
    uint16_t regs[2] = {0x1111, 0x2222};
    EXPECT_EQ(modbus::RtuAnswerResult(buffer.data(), c.bytes.size(), 1, 2, regs), c.result)
        << c.what;
    // A failed answer must not write partial register values.
    EXPECT_EQ(regs[0], 0x1111) << c.what;
    EXPECT_EQ(regs[1], 0x2222) << c.what;
  }
}

TEST(ModbusFrame, TcpAnswerTakesRegistersWhateverTheHeader) {
  // Another transaction and unit identifier are accepted: only the length counts.
  const uint8_t answer[] = {0x77, 0x77, 0x00, 0x00, 0x00, 0x07, 0x09,
                            0x04, 0x04, 0x01, 0x02, 0xAB, 0xCD};
  uint16_t regs[2] = {};
  // Registers are taken big-endian from byte 9 on, after the header, unit, function and byte
  // count.
  modbus::ParseTcpAnswer(answer, 2, regs);
  EXPECT_EQ(regs[0], 0x0102);
  EXPECT_EQ(regs[1], 0xABCD);
}

TEST(ModbusFrame, RtuExceptionCompleteNeedsFiveBytesWithAGoodCrc) {
  // 01 84 02 with its CRC C2 C1: exception 2 of unit 1.
  const uint8_t good[] = {0x01, 0x84, 0x02, 0xC2, 0xC1, 0x00};
  const uint8_t badCrc[] = {0x01, 0x84, 0x02, 0xC2, 0xC0};
  const uint8_t noBit7[] = {0x01, 0x04, 0x02, 0x00, 0x00};
  struct Case {
    const uint8_t* bytes;
    size_t got;
    bool complete;
  } cases[] = {{good, 5, true},  {good, 4, false},   {good, 3, false},
               {good, 6, false}, {badCrc, 5, false}, {noBit7, 5, false}};
  for (const Case& c : cases)
    EXPECT_EQ(modbus::RtuExceptionComplete(c.bytes, c.got), c.complete)
        << "got " << c.got << " crc byte " << int(c.bytes[4]);
  EXPECT_EQ(modbus::Crc16(good, 5), 0);
}

TEST(ModbusFrame, TcpFrameEndsShortFollowsTheLengthField) {
  // The length field 3 covers unit, function and exception code, so the frame ends at 6 + 3 = 9
  // bytes, short of the expected 11.
  const uint8_t exception[] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x84, 0x02};
  EXPECT_FALSE(modbus::TcpFrameEndsShort(exception, 5, 11));  // header incomplete
  EXPECT_FALSE(modbus::TcpFrameEndsShort(exception, 8, 11));  // frame not complete yet
  EXPECT_TRUE(modbus::TcpFrameEndsShort(exception, 9, 11));
  const uint8_t normal[] = {0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x01, 0x04, 0x02, 0x00, 0x01};
  // Length 5 puts the end at 11, equal to the expected length, so the frame does not end short.
  EXPECT_FALSE(modbus::TcpFrameEndsShort(normal, 11, 11));
  EXPECT_FALSE(modbus::TcpFrameEndsShort(normal, 9, 11));
}

}  // namespace
