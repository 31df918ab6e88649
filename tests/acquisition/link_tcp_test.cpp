// The TCP side of the link layer through the Modbus and YDN workers, against a scripted peer:
// answers in segments, too long or too short, early ends, refused and closed connections.
#include <gtest/gtest.h>

#include <string>

#include "acquisition/Modbus.h"
#include "acquisition/Ydn.h"
#include "link_test_support.h"

namespace {

using Chunk = ScriptedTcpPeer::Chunk;

std::vector<uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// Answer to a one-register read of unit 1 with the value 0x00FA.
const std::vector<uint8_t> kAnswer = {0x01, 0x02, 0x00, 0x00, 0x00, 0x05,
                                      0x01, 0x04, 0x02, 0x00, 0xFA};

struct ModbusCase {
  const char* name;
  std::vector<Chunk> chunks;
  int result;
  long long maxMs;  // the read must end this soon (the timeout is 3000 ms)
  long long minMs = 0;
  bool peerCloses = false;
};

class ModbusTcpRead : public ::testing::TestWithParam<ModbusCase> {};

TEST_P(ModbusTcpRead, GivesItsCode) {
  const ModbusCase& c = GetParam();
  ScriptedTcpPeer peer(12, c.chunks, c.peerCloses);
  ASSERT_GT(peer.port(), 0);
  TModbus modbus;
  ASSERT_EQ(modbus.OpenLink(TcpParams(peer.port(), 3000)), kLinkOk);
  uint16_t reg = 0x5555;
  int result = 0;
  const long long ms = TimedMs([&] { result = modbus.ReadInputRegisters(0, 1, &reg); });
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(reg, c.result == kLinkOk ? 0x00FA : 0x5555);
  EXPECT_LE(ms, c.maxMs);
  EXPECT_GE(ms, c.minMs);
  const std::vector<uint8_t> request = {0x01, 0x02, 0x00, 0x00, 0x00, 0x06,
                                        0x01, 0x04, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(peer.lastRequest(), request);
}

std::vector<Chunk> Split(const std::vector<uint8_t>& b, size_t at, int pauseMs) {
  return {{{b.begin(), b.begin() + at}, 0}, {{b.begin() + at, b.end()}, pauseMs}};
}

std::vector<uint8_t> Head(const std::vector<uint8_t>& b, size_t n) {
  return {b.begin(), b.begin() + n};
}

INSTANTIATE_TEST_SUITE_P(
    Answers, ModbusTcpRead,
    ::testing::Values(
        ModbusCase{"Whole", {{kAnswer, 0}}, kLinkOk, 1000},
        // The second segment comes long after the first: still one answer.
        ModbusCase{"TwoSegments", Split(kAnswer, 4, 400), kLinkOk, 2000, 350},
        ModbusCase{"HeaderThenBody", Split(kAnswer, 7, 200), kLinkOk, 2000},
        // Other transaction and unit identifiers are accepted.
        ModbusCase{"OtherIds",
                   {{{0x09, 0x09, 0x00, 0x00, 0x00, 0x05, 0x07, 0x04, 0x02, 0x00, 0xFA}, 0}},
                   kLinkOk,
                   1000},
        ModbusCase{"TooLong",
                   {{{0x01, 0x02, 0x00, 0x00, 0x00, 0x06, 0x01, 0x04, 0x02, 0x00, 0xFA, 0x00}, 0}},
                   kLinkTimeout,
                   1000},
        // An exception answer says by its length field that it is complete: no waiting.
        ModbusCase{"Exception",
                   {{{0x01, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x84, 0x02}, 0}},
                   kLinkTimeout,
                   1000},
        ModbusCase{"Truncated", {{Head(kAnswer, 10), 0}}, kLinkTimeout, 3500, 2900},
        ModbusCase{"Silent", {}, kLinkTimeout, 3500, 2900},
        // A peer that closes ends the wait: with no byte an error, with a part of an answer
        // an answer of the wrong length.
        ModbusCase{"ClosedWithoutAnswer", {}, kLinkError, 1000, 0, true},
        ModbusCase{"ClosedAfterPart", {{Head(kAnswer, 5), 0}}, kLinkTimeout, 1000, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LinkTcp, RefusedConnectionFailsOpenAtOnce) {
  int port = 0;
  {
    ScriptedTcpPeer gone(12, {});
    port = gone.port();
  }  // the port is closed again
  TModbus modbus;
  int result = 0;
  EXPECT_LT(TimedMs([&] { result = modbus.OpenLink(TcpParams(port)); }), 1000);
  EXPECT_EQ(result, kLinkError);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
}

TEST(LinkTcp, UnresolvableHostOrBadPortFailsOpen) {
  TModbus modbus;
  LinkParams p = TcpParams(502);
  p.Host = "";
  EXPECT_EQ(modbus.OpenLink(p), kLinkError);
  p = TcpParams(70000);
  EXPECT_EQ(modbus.OpenLink(p), kLinkError);
}

TEST(LinkTcp, ReadWithoutOpenLinkFails) {
  TModbus modbus;
  uint16_t reg = 0;
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkError);
  TYdn ydn;
  EXPECT_EQ(ydn.ReadYdnValue(13, &reg), kLinkNoPort);  // a serial link without a port
}

struct YdnCase {
  const char* name;
  std::vector<Chunk> chunks;
  int result;
};

class YdnTcpRead : public ::testing::TestWithParam<YdnCase> {};

TEST_P(YdnTcpRead, GivesItsCode) {
  const YdnCase& c = GetParam();
  ScriptedTcpPeer peer(22, c.chunks);
  TYdn ydn;
  ASSERT_EQ(ydn.OpenLink(TcpParams(peer.port(), 600, 0xA5)), kLinkOk);
  uint16_t word = 0x5555;
  EXPECT_EQ(ydn.ReadYdnValue(17, &word), c.result);
  EXPECT_EQ(word, c.result == kLinkOk ? 500 : 0x5555);
  EXPECT_EQ(ydn.CloseLink(), kLinkOk);
  EXPECT_EQ(peer.lastRequest(), Bytes("~10A5E04AC004F201FC8F\r"));
}

const std::string kYdnAnswer = "~1001E000800800FA01F4FBD7\r";

INSTANTIATE_TEST_SUITE_P(
    Answers, YdnTcpRead,
    ::testing::Values(YdnCase{"Whole", {{Bytes(kYdnAnswer), 0}}, kLinkOk},
                      YdnCase{"TwoSegments", Split(Bytes(kYdnAnswer), 13, 300), kLinkOk},
                      YdnCase{"Short", {{Bytes(kYdnAnswer.substr(0, 25)), 0}}, kLinkTimeout},
                      YdnCase{"Long", {{Bytes(kYdnAnswer + "\r"), 0}}, kLinkTimeout},
                      YdnCase{"Silent", {}, kLinkTimeout}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#ifdef __linux__
#include <QElapsedTimer>

#include "reader_test_support.h"

namespace {

// A host that drops the handshake: the connect ends with the comm timeout, not a fixed 30 s.
TEST(TcpConnect, UnansweredConnectEndsWithTheCommTimeout) {
  DeadTarget dead;
  TModbus modbus;
  QElapsedTimer t;
  t.start();
  EXPECT_NE(modbus.OpenLink(TcpParams(dead.Port(), 400)), kLinkOk);
  EXPECT_LT(t.elapsed(), 3000);
  EXPECT_GE(t.elapsed(), 300);
}

}  // namespace
#endif
