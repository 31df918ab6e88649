// The serial side of the link layer over socat pty pairs: opening and settings, the request on
// the wire, short answers and the total read timeout.
#include <gtest/gtest.h>

#include <future>

#include "acquisition/Modbus.h"
#include "acquisition/ModbusFrame.h"
#include "acquisition/SerialPort.h"
#include "link_test_support.h"

namespace {

class LinkSerial : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(pty_.ok()); }
  PtyPair pty_;
};

TEST_F(LinkSerial, MissingPortFailsOpen) {
  TModbus modbus;
  EXPECT_EQ(modbus.OpenLink(SerialParams(pty_.b() + "-missing")), kLinkError);
  EXPECT_EQ(modbus.OpenLink(SerialParams("")), kLinkError);
  uint16_t reg = 0;
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkError);  // no port open
}

TEST_F(LinkSerial, PortHeldByAnotherWorkerFailsOpen) {
  TModbus first;
  TModbus second;
  ASSERT_EQ(first.OpenLink(SerialParams(pty_.b())), kLinkOk);
  EXPECT_EQ(second.OpenLink(SerialParams(pty_.b())), kLinkError);
  first.CloseLink();
  EXPECT_EQ(second.OpenLink(SerialParams(pty_.b())), kLinkOk);
  second.CloseLink();
}

TEST_F(LinkSerial, RefusedSettingsCloseThePortAgain) {
  TModbus modbus;
  struct Case {
    const char* name;
    void (*change)(LinkParams&);
  };
  const Case cases[] = {
      {"data bits 9", [](LinkParams& p) { p.DataBits = 9; }},
      {"parity 7", [](LinkParams& p) { p.Parity = 7; }},
      {"stop bits 3", [](LinkParams& p) { p.StopBits = 3; }},
      {"baud 0", [](LinkParams& p) { p.BaudRate = 0; }},
  };
  for (const auto& c : cases) {
    LinkParams p = SerialParams(pty_.b());
    c.change(p);
    EXPECT_EQ(modbus.OpenLink(p), kLinkError) << c.name;
    // The failed open left the port free.
    EXPECT_EQ(modbus.OpenLink(SerialParams(pty_.b())), kLinkOk) << c.name;
    modbus.CloseLink();
  }
}

TEST_F(LinkSerial, AcceptedSettings) {
  // A pty takes only some line settings (no 7 data bits, for one); these it takes.
  TModbus modbus;
  LinkParams p = SerialParams(pty_.b());
  p.BaudRate = 19200;
  p.StopBits = 2;
  EXPECT_EQ(modbus.OpenLink(p), kLinkOk);
  modbus.CloseLink();
}

TEST_F(LinkSerial, ShortAnswerWaitsTheTotalTimeout) {
  RawSerialEnd device(pty_.a());
  ASSERT_TRUE(device.ok());
  TModbus modbus;
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty_.b(), 700, 0x11)), kLinkOk);
  uint16_t regs[2] = {1, 2};
  auto read = std::async(std::launch::async, [&] { return modbus.ReadInputRegisters(8, 2, regs); });
  const auto request = device.Read(8, -1, 2000);
  EXPECT_EQ(request, (std::vector<uint8_t>{0x11, 0x04, 0x00, 0x08, 0x00, 0x02, 0xF2, 0x99}));
  // Five of nine bytes, function code without the exception bit.
  const long long ms = TimedMs([&] {
    device.Write({0x11, 0x04, 0x04, 0x00, 0x0A});
    read.wait();
  });
  EXPECT_EQ(read.get(), kLinkWrongLength);
  EXPECT_GE(ms, 550);
  EXPECT_LE(ms, 1500);
  EXPECT_EQ(regs[0], 1);
  modbus.CloseLink();
}

TEST_F(LinkSerial, AnswerInPiecesArrivesWhole) {
  RawSerialEnd device(pty_.a());
  TModbus modbus;
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty_.b(), 2000)), kLinkOk);
  uint16_t reg = 0;
  auto read = std::async(std::launch::async, [&] { return modbus.ReadInputRegisters(0, 1, &reg); });
  ASSERT_EQ(device.Read(8, -1, 2000).size(), 8u);
  std::vector<uint8_t> answer = {0x01, 0x04, 0x02, 0xFF, 0x38};
  const uint16_t crc = modbus::Crc16(answer.data(), answer.size());
  device.Write({answer.begin(), answer.begin() + 3});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  device.Write({answer[3], answer[4], uint8_t(crc & 0xFF), uint8_t(crc >> 8)});
  EXPECT_EQ(read.get(), kLinkOk);
  EXPECT_EQ(reg, 0xFF38);
  modbus.CloseLink();
}

// The quiet time after a whole answer: 3.5 characters at the line's speed (start, data, parity
// and stop bits), rounded up, never below the minimum; fixed above 19200 baud.
TEST(SerialFrameGap, ThreeAndAHalfCharacters) {
  const struct {
    int32_t baud;
    uint8_t dataBits, parity, stopBits;  // parity 0 none; stop bits 0 one, 1 one and a half, 2 two
    int ms;
  } cases[] = {
      {1200, 8, 0, 0, 30},                     // 10 bits: 29.2 ms
      {1200, 8, 2, 2, 35},                     // 12 bits: 35.0 ms
      {2400, 7, 1, 1, 16},                     // 10.5 bits: 15.3 ms
      {9600, 8, 0, 0, SerialPort::kMinGapMs},  // 3.6 ms
      {19200, 8, 2, 2, SerialPort::kMinGapMs},
      {115200, 8, 0, 0, SerialPort::kMinGapMs},
  };
  for (const auto& c : cases) {
    LinkParams p = SerialParams("x");
    p.BaudRate = c.baud;
    p.DataBits = c.dataBits;
    p.Parity = c.parity;
    p.StopBits = c.stopBits;
    EXPECT_EQ(SerialPort::FrameGapMs(p), c.ms) << c.baud << " " << int(c.dataBits);
  }
}

}  // namespace
