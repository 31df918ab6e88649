// The clients against climora-sim: the default map over every protocol, many units, a config
// file, and every injected fault giving its code with the next reading recovering.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>

#include "acquisition/Modbus.h"
#include "acquisition/Ydn.h"
#include "link_test_support.h"
#include "sim_process.h"

namespace {

enum class Proto { ModbusTcp, ModbusRtu, YdnTcp, YdnRtu };

// Gives each protocol a printable name, used in SCOPED_TRACE output and in parameterised test
// names.
const char* Name(Proto p) {
  switch (p) {
    case Proto::ModbusTcp:
      return "ModbusTcp";
    case Proto::ModbusRtu:
      return "ModbusRtu";
    case Proto::YdnTcp:
      return "YdnTcp";
    case Proto::YdnRtu:
      return "YdnRtu";
  }
  return "";
}

// One simulator serving all four protocols, the serial ones over two pty pairs.
class SimFixture : public ::testing::Test {
 protected:
  // One simulator and two pty pairs are shared by every test in the suite. The simulator is given
  // the a ends, and clients open the b ends through Params().
  static void SetUpTestSuite() {
    modbusPty_ = new PtyPair;
    ydnPty_ = new PtyPair;
    sim_ = new SimProcess({"--rtu", modbusPty_->a(), "--ydn-rtu", ydnPty_->a()});
  }
  static void TearDownTestSuite() {
    // Deletion runs in the reverse order of creation, so the simulator stops before its pty pairs
    // are destroyed.
    delete sim_;
    delete ydnPty_;
    delete modbusPty_;
  }
  void SetUp() override {
    ASSERT_TRUE(modbusPty_->ok() && ydnPty_->ok());
    ASSERT_TRUE(sim_->ok()) << sim_->output().toStdString();
    // The simulator outlives each test, so clearing every fault here stops one test's faults from
    // leaking into the next.
    ASSERT_EQ(sim_->Command("clear all"), "OK");
  }

  // The unit defaults to 1. TCP protocols take the port the simulator reported, and serial
  // protocols take the client end of their pty pair.
  static LinkParams Params(Proto p, int timeoutMs, uint8_t unit = 1) {
    switch (p) {
      case Proto::ModbusTcp:
        return TcpParams(sim_->port("modbus-tcp"), timeoutMs, unit);
      case Proto::YdnTcp:
        return TcpParams(sim_->port("ydn-tcp"), timeoutMs, unit);
      case Proto::ModbusRtu:
        return SerialParams(modbusPty_->b(), timeoutMs, unit);
      case Proto::YdnRtu:
        return SerialParams(ydnPty_->b(), timeoutMs, unit);
    }
    return {};
  }

  // One reading as the polling thread makes it: open, read, close. Modbus reads `count`
  // registers from `address`; YDN reads the field `address`.
  int Reading(Proto p, uint16_t* words, uint16_t address = 0, uint16_t count = 1, uint8_t unit = 1,
              int timeoutMs = 400) {
    const LinkParams params = Params(p, timeoutMs, unit);
    const bool isYdn = p == Proto::YdnTcp || p == Proto::YdnRtu;
    if (isYdn) {
      // If the open fails, its code is returned at once and CloseLink is not called. Otherwise the
      // read's code is returned after the link is closed.
      if (int r = ydn_.OpenLink(params)) return r;
      const int r = ydn_.ReadYdnValue(address, words);
      ydn_.CloseLink();
      return r;
    }
    if (int r = modbus_.OpenLink(params)) return r;
    const int r = modbus_.ReadInputRegisters(address, count, words);
    modbus_.CloseLink();
    return r;
  }

  static PtyPair* modbusPty_;
  static PtyPair* ydnPty_;
  static SimProcess* sim_;
  TModbus modbus_;
  TYdn ydn_;
};

PtyPair* SimFixture::modbusPty_ = nullptr;
PtyPair* SimFixture::ydnPty_ = nullptr;
SimProcess* SimFixture::sim_ = nullptr;

// Puts the high word first. For example, 0x41C8 and 0x0000 give the 32-bit pattern 0x41C80000,
// which is 25.0, as the config-file test expects.
float FloatOf(uint16_t high, uint16_t low) {
  const uint32_t bits = (uint32_t{high} << 16) | low;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

TEST_F(SimFixture, DefaultMapOverModbus) {
  for (Proto p : {Proto::ModbusTcp, Proto::ModbusRtu}) {
    SCOPED_TRACE(Name(p));
    uint16_t w[4] = {};
    ASSERT_EQ(Reading(p, w, 0, 4), kLinkOk);
    // Register 0 holds signed tenths, so 215 reads as 21.5 and 0xFFC9 reads as -5.5.
    const double t = static_cast<int16_t>(w[0]) / 10.0;
    EXPECT_GE(t, 18.0);
    EXPECT_LE(t, 24.0);
    EXPECT_GE(w[1], 350);
    EXPECT_LE(w[1], 550);
    // Registers 2 and 3 hold a float with the high word first, which must match the temperature in
    // register 0 to within 0.2.
    EXPECT_NEAR(FloatOf(w[2], w[3]), t, 0.2);
    ASSERT_EQ(Reading(p, w, 20, 1), kLinkOk);
    EXPECT_EQ(w[0], 350);
    ASSERT_EQ(Reading(p, w, 30, 2), kLinkOk);
    EXPECT_EQ(w[0], 9999);
    EXPECT_EQ(w[1], 9998);
    ASSERT_EQ(Reading(p, w, 10, 1), kLinkOk);
    EXPECT_LE(w[0], 4095);
    // The pair for absolute humidity at register − 160 and − 150, and the stored value.
    uint16_t pair[2] = {}, stored = 0;
    ASSERT_EQ(Reading(p, &pair[0], 40, 1), kLinkOk);
    ASSERT_EQ(Reading(p, &pair[1], 50, 1), kLinkOk);
    ASSERT_EQ(Reading(p, &stored, 200, 1), kLinkOk);
    const double rh = pair[1] / 10.0, tc = static_cast<int16_t>(pair[0]) / 10.0;
    // Recomputes absolute humidity from the temperature and relative humidity read in tenths. The
    // stored register is compared against it in hundredths.
    const double ah = 6.11 * std::exp(17.67 * tc / (tc + 243.5)) * rh * 2.1674 / (tc + 273.15);
    EXPECT_NEAR(stored / 100.0, ah, 0.1);
  }
  uint16_t w = 0;
  // The same unreadable register gives a timeout over TCP but the exception code over RTU. The
  // fault table below expects the same split.
  EXPECT_EQ(Reading(Proto::ModbusTcp, &w, 5, 1), kLinkTimeout);  // exception 2 over TCP
  EXPECT_EQ(Reading(Proto::ModbusRtu, &w, 5, 1), kModbusException2);
}

TEST_F(SimFixture, YdnFieldsFollowRegistersZeroAndOne) {
  for (Proto p : {Proto::YdnTcp, Proto::YdnRtu}) {
    SCOPED_TRACE(Name(p));
    uint16_t t = 0, h = 0, reg[2] = {};
    ASSERT_EQ(Reading(p, &t, 13), kLinkOk);
    ASSERT_EQ(Reading(p, &h, 17), kLinkOk);
    ASSERT_EQ(Reading(Proto::ModbusTcp, reg, 0, 2), kLinkOk);
    // Both fields are compared with registers read separately afterwards, so they may differ by up
    // to 3 and 5 raw steps.
    EXPECT_NEAR(static_cast<int16_t>(t), static_cast<int16_t>(reg[0]), 3);
    EXPECT_NEAR(h, reg[1], 5);
  }
}

TEST_F(SimFixture, ManyUnitsAtOnce) {
  // 247 is the highest unit id tried here and is expected to answer. 248, tried below over RTU, is
  // expected to time out.
  for (uint8_t unit : {1, 17, 165, 247}) {
    uint16_t w = 0;
    EXPECT_EQ(Reading(Proto::ModbusTcp, &w, 20, 1, unit), kLinkOk) << int(unit);
    EXPECT_EQ(w, 350);
    EXPECT_EQ(Reading(Proto::ModbusRtu, &w, 20, 1, unit), kLinkOk) << int(unit);
    EXPECT_EQ(Reading(Proto::YdnTcp, &w, 17, 1, unit), kLinkOk) << int(unit);
  }
  // Faults are per unit: unit 2 stays healthy while unit 3 is silent.
  ASSERT_EQ(sim_->Command("fault 3 silent"), "OK");
  uint16_t w = 0;
  EXPECT_EQ(Reading(Proto::ModbusTcp, &w, 0, 1, 2), kLinkOk);
  EXPECT_EQ(Reading(Proto::ModbusTcp, &w, 0, 1, 3), kLinkTimeout);
  // 248 and above are no unit ids.
  EXPECT_EQ(Reading(Proto::ModbusRtu, &w, 0, 1, 248), kLinkTimeout);
}

// An RTU exception answer ends the reading as soon as its five bytes are in, not after the
// receive timeout.
TEST_F(SimFixture, RtuExceptionAnswersEndTheReadAtOnce) {
  constexpr int kTimeoutMs = 3000;
  const struct {
    const char* fault;
    int result;
  } cases[] = {{"exception 1", kModbusException1},
               {"exception 2", kModbusException2},
               {"exception 3", kModbusException3},
               {"exception 4", kModbusException4},
               {"exception 11", ModbusExceptionResult(11)}};
  for (const auto& c : cases) {
    ASSERT_EQ(sim_->Command(QString("fault 1 ") + c.fault), "OK");
    // The output word is preset to 0x5555, so a failed read can be shown to leave it unchanged.
    uint16_t w = 0x5555;
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(Reading(Proto::ModbusRtu, &w, 0, 1, 1, kTimeoutMs), c.result) << c.fault;
    // Finishing in under half of the 3000 ms timeout shows that the read ended on the exception
    // answer rather than on the timeout.
    EXPECT_LT(timer.elapsed(), kTimeoutMs / 2) << c.fault;
    EXPECT_EQ(w, 0x5555);
  }
  ASSERT_EQ(sim_->Command("clear 1"), "OK");
  uint16_t w = 0;
  EXPECT_EQ(Reading(Proto::ModbusRtu, &w, 0, 1, 1, kTimeoutMs), kLinkOk);
}

struct FaultCase {
  Proto proto;
  const char* fault;
  int result;
};

class SimFault : public SimFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(SimFault, GivesItsCodeAndTheNextReadingRecovers) {
  const FaultCase& c = GetParam();
  ASSERT_EQ(sim_->Command(QString("fault 1 ") + c.fault), "OK");
  // YDN cases read field 17, and Modbus cases read register 0.
  const uint16_t field = c.proto == Proto::YdnTcp || c.proto == Proto::YdnRtu ? 17 : 0;
  uint16_t w = 0x5555;
  EXPECT_EQ(Reading(c.proto, &w, field), c.result);
  // Only a failed reading must leave the preset word untouched.
  if (c.result != kLinkOk) {
    EXPECT_EQ(w, 0x5555);
  }
  ASSERT_EQ(sim_->Command("clear 1"), "OK");
  // A late answer arrives between the readings; the next reading must not take it for its own.
  if (std::strncmp(c.fault, "delay", 5) == 0) QThread::msleep(500);
  uint16_t expected = 0;
  // A fresh register 0 value from a healthy Modbus TCP reading serves as the reference. The
  // recovery reading then gets a longer 1500 ms timeout.
  ASSERT_EQ(Reading(Proto::ModbusTcp, &expected, 0), kLinkOk);
  EXPECT_EQ(Reading(c.proto, &w, field, 1, 1, 1500), kLinkOk);
  // Only readings of register 0 are compared with the reference, because YDN field 17 is a
  // different quantity.
  if (field == 0) {
    EXPECT_NEAR(w, expected, 3);
  }
}

// Turns each non-alphanumeric character into '_'. For example, ModbusTcp with "delay 700" becomes
// "ModbusTcp_delay_700", since gtest parameter names allow only letters, digits and underscores.
std::string FaultName(const ::testing::TestParamInfo<FaultCase>& info) {
  std::string name = std::string(Name(info.param.proto)) + "_" + info.param.fault;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

// Each row gives the result a protocol must return under one fault. Over Modbus TCP, an exception,
// a truncated answer and an extra byte all end in a timeout. Over RTU, they give the exception
// code or a wrong-length result instead.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimFault,
    ::testing::Values(FaultCase{Proto::ModbusTcp, "silent", kLinkTimeout},
                      FaultCase{Proto::ModbusTcp, "delay 700", kLinkTimeout},
                      FaultCase{Proto::ModbusTcp, "delay 100", kLinkOk},
                      FaultCase{Proto::ModbusTcp, "exception 2", kLinkTimeout},
                      FaultCase{Proto::ModbusTcp, "truncate 1", kLinkTimeout},
                      FaultCase{Proto::ModbusTcp, "extra 1", kLinkTimeout},
                      FaultCase{Proto::ModbusTcp, "split 150", kLinkOk},
                      FaultCase{Proto::ModbusTcp, "close", kLinkError},
                      FaultCase{Proto::ModbusRtu, "silent", kLinkTimeout},
                      FaultCase{Proto::ModbusRtu, "delay 700", kLinkTimeout},
                      FaultCase{Proto::ModbusRtu, "badcrc", kLinkBadCheck},
                      FaultCase{Proto::ModbusRtu, "exception 1", kModbusException1},
                      FaultCase{Proto::ModbusRtu, "exception 2", kModbusException2},
                      FaultCase{Proto::ModbusRtu, "exception 3", kModbusException3},
                      FaultCase{Proto::ModbusRtu, "exception 4", kModbusException4},
                      FaultCase{Proto::ModbusRtu, "exception 11", ModbusExceptionResult(11)},
                      FaultCase{Proto::ModbusRtu, "truncate 1", kLinkWrongLength},
                      FaultCase{Proto::ModbusRtu, "split 150", kLinkOk},
                      // Bytes after a whole answer, within the frame gap, make it too long.
                      FaultCase{Proto::ModbusRtu, "extra 2", kLinkWrongLength},
                      FaultCase{Proto::ModbusRtu, "wrongunit", kLinkWrongAddress},
                      FaultCase{Proto::YdnTcp, "silent", kLinkTimeout},
                      FaultCase{Proto::YdnTcp, "badcrc", kLinkError},
                      FaultCase{Proto::YdnTcp, "lowercase", kLinkError},
                      FaultCase{Proto::YdnTcp, "truncate 1", kLinkTimeout},
                      FaultCase{Proto::YdnTcp, "extra 1", kLinkTimeout},
                      FaultCase{Proto::YdnTcp, "split 150", kLinkOk},
                      FaultCase{Proto::YdnTcp, "delay 700", kLinkTimeout},
                      FaultCase{Proto::YdnRtu, "silent", kLinkTimeout},
                      FaultCase{Proto::YdnRtu, "badcrc", kLinkBadCheck},
                      FaultCase{Proto::YdnRtu, "lowercase", kLinkBadCheck},
                      FaultCase{Proto::YdnRtu, "truncate 1", kLinkWrongLength},
                      FaultCase{Proto::YdnRtu, "extra 1", kLinkWrongLength},
                      FaultCase{Proto::YdnRtu, "wrongunit", kLinkWrongAddress},
                      FaultCase{Proto::YdnRtu, "rtn 4", YdnReturnResult(4)},
                      FaultCase{Proto::YdnRtu, "rtn 0x80", YdnReturnResult(0x80)}),
    FaultName);

TEST_F(SimFixture, RefusedPortFailsTheOpenUntilAcceptedAgain) {
  uint16_t w = 0;
  ASSERT_EQ(sim_->Command("refuse modbus-tcp"), "OK");
  EXPECT_EQ(Reading(Proto::ModbusTcp, &w), kLinkError);
  ASSERT_EQ(sim_->Command("accept modbus-tcp"), "OK");
  EXPECT_EQ(Reading(Proto::ModbusTcp, &w), kLinkOk);
  // An unknown endpoint name is rejected with an ERR reply rather than ignored.
  EXPECT_TRUE(sim_->Command("refuse nothing").startsWith("ERR"));
}

TEST_F(SimFixture, ControlPortRefusesMalformedCommands) {
  for (const char* bad :
       {"fault 1 delay", "fault 999 silent", "reg all x const 1", "reg all 1 wobble 3", "units 5-2",
        "exception", "fault 1 rtn 0", "endpoints modbus-tcp 127.0.0.1 port",
        "endpoints x 127.0.0.1 "
        "port 1",
        "endpoints modbus-tcp 127.0.0.9-127.0.0.1 port 1", "endpoint 127.0.0.1 silent",
        "endpoint 127.0.0.1:1 late", "endpoint 127.0.0.1:1 wobble"}) {
    // Each line has a missing, out-of-range or unknown argument, and each must get an ERR reply
    // rather than change the shared simulator.
    EXPECT_TRUE(sim_->Command(bad).startsWith("ERR")) << bad;
  }
  // A well-formed command, by contrast, gets "OK " followed by more text.
  EXPECT_EQ(sim_->Command("requests 1").left(3), "OK ");
}

TEST(Sim, ConfigFileSetsUnitsRegistersAndFaults) {
  QTemporaryDir dir;
  const QString path = dir.filePath("sim.conf");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // Register 0 of every unit is -55, while unit 2 overrides it with 0xFFFE. Register 1 is 0xFFFF,
  // registers 4 and 5 hold the float 25.0, unit 3 answers with exception 2, and YDN TCP starts out
  // refusing connections.
  file.write(
      "# two sensors and a broken one\n"
      "units 1-3\n"
      "reg all 0 const -55\n"
      "reg all 1 const 0xFFFF\n"
      "reg 2 0 const 0xFFFE\n"
      "reg all 4 float const 25.0\n"
      "fault 3 exception 2\n"
      "refuse ydn-tcp\n");
  file.close();
  SimProcess sim({"--config", path});
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  TModbus modbus;
  const auto read = [&](uint8_t unit, uint16_t address, uint16_t count, uint16_t* w) {
    if (int r = modbus.OpenLink(TcpParams(sim.port("modbus-tcp"), 400, unit))) return r;
    const int r = modbus.ReadInputRegisters(address, count, w);
    modbus.CloseLink();
    return r;
  };
  uint16_t w[2] = {};
  ASSERT_EQ(read(1, 0, 2, w), kLinkOk);
  // -55 as an unsigned 16-bit word is 65536 - 55 = 65481, which is 0xFFC9.
  EXPECT_EQ(w[0], 0xFFC9);
  EXPECT_EQ(w[1], 0xFFFF);
  ASSERT_EQ(read(2, 0, 1, w), kLinkOk);
  EXPECT_EQ(w[0], 0xFFFE);
  ASSERT_EQ(read(1, 4, 2, w), kLinkOk);
  EXPECT_EQ(w[0], 0x41C8);
  EXPECT_EQ(w[1], 0x0000);
  EXPECT_EQ(read(3, 0, 1, w), kLinkTimeout);   // exception answer
  EXPECT_EQ(read(4, 0, 1, w), kLinkTimeout);   // no such unit
  EXPECT_EQ(read(1, 10, 1, w), kLinkTimeout);  // no default map with a file
  TYdn ydn;
  // The refusal set in the file fails the open until the accept command below.
  EXPECT_EQ(ydn.OpenLink(TcpParams(sim.port("ydn-tcp"))), kLinkError);
  ASSERT_EQ(sim.Command("accept ydn-tcp"), "OK");
  ASSERT_EQ(ydn.OpenLink(TcpParams(sim.port("ydn-tcp"))), kLinkOk);
  EXPECT_EQ(ydn.ReadYdnValue(13, w), kLinkOk);
  ydn.CloseLink();
  // YDN field 13 follows register 0, so it returns the configured -55 with its sign intact.
  EXPECT_EQ(static_cast<int16_t>(w[0]), -55);  // a negative temperature comes back whole
}

TEST(Sim, BadConfigFileStopsWithTheLine) {
  QTemporaryDir dir;
  QFile file(dir.filePath("bad.conf"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("units 1\nreg all 0 sine 1 2\n");
  file.close();
  QProcess process;
  process.start(CLIMORA_SIM_PATH, {"--config", file.fileName(), "--modbus-tcp-port", "0",
                                   "--ydn-tcp-port", "0", "--control-port", "0"});
  ASSERT_TRUE(process.waitForFinished(5000));
  EXPECT_EQ(process.exitCode(), 2);
  EXPECT_TRUE(process.readAllStandardError().contains("line 2"));
}

// A port free on 127.0.5.1 now, for endpoints added on that address and the next ones.
int FreePortOn(const char* address) {
  // The probe closes when the function returns. The port is therefore free at that moment but not
  // held, and the result is 0 if the listen failed.
  QTcpServer probe;
  probe.listen(QHostAddress(QString::fromLatin1(address)), 0);
  return probe.serverPort();
}

// What a plain client meets at an endpoint: connected or not within the wait, and the answer
// (an empty one when none came) with the time it took.
struct Meeting {
  // Stays false if the connect did not finish within the wait.
  bool connected = false;
  // Set only when the socket reports a refused connection. A connect that simply times out leaves
  // it false.
  bool refused = false;
  QByteArray answer;
  // Stays 0 when the connect fails, because the function returns before this field is set.
  qint64 ms = 0;
};

Meeting Meet(const QString& address, int port, int waitMs) {
  Meeting m;
  QElapsedTimer timer;
  timer.start();
  QTcpSocket s;
  s.connectToHost(QHostAddress(address), quint16(port));
  m.connected = s.waitForConnected(waitMs);
  // The socket error is read before the early return, so a refused connect is recorded even though
  // nothing is sent.
  m.refused = s.error() == QAbstractSocket::ConnectionRefusedError;
  if (!m.connected) return m;
  const auto request = QByteArray::fromHex("010200000006010400140001");  // unit 1, register 20
  s.write(request);
  while (m.answer.size() < 11 && s.waitForReadyRead(waitMs)) m.answer += s.readAll();
  m.ms = timer.elapsed();
  return m;
}

// Endpoints on many addresses at once, each with its own fault; a change of fault applies at
// once, and the unit's own faults still apply behind a healthy endpoint.
TEST(SimEndpoints, EachEndpointKeepsItsFault) {
  const int port = FreePortOn("127.0.5.1");
  ASSERT_GT(port, 0);
  SimProcess sim;
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  ASSERT_EQ(sim.Command(QString("endpoints modbus-tcp 127.0.5.1-127.0.5.6 port %1").arg(port)),
            "OK");
  const struct {
    const char* address;
    // An empty fault sends no endpoint command at all, while "none" sets no fault explicitly. The
    // two must behave the same.
    const char* fault;  // empty: none
    bool connected, refused, answered;
    qint64 minMs;
  } cases[] = {
      {"127.0.5.1", "blackhole", false, false, false, 0},
      {"127.0.5.2", "silent", true, false, false, 0},
      {"127.0.5.3", "late 300", true, false, true, 280},
      {"127.0.5.4", "refuse", false, true, false, 0},
      {"127.0.5.5", "", true, false, true, 0},
      {"127.0.5.6", "none", true, false, true, 0},
  };
  for (const auto& c : cases) {
    if (!*c.fault) continue;
    ASSERT_EQ(sim.Command(QString("endpoint %1:%2 %3").arg(c.address).arg(port).arg(c.fault)),
              "OK");
  }
  for (const auto& c : cases) {
    const Meeting m = Meet(c.address, port, 700);
    EXPECT_EQ(m.connected, c.connected) << c.address;
    EXPECT_EQ(m.refused, c.refused) << c.address;
    EXPECT_EQ(m.answer == QByteArray::fromHex("010200000005010402015E"), c.answered)
        << c.address << " " << m.answer.toHex().toStdString();
    EXPECT_GE(m.ms, c.minMs) << c.address;
  }
  // Back to normal, and a unit fault behind a healthy endpoint.
  ASSERT_EQ(sim.Command(QString("endpoint 127.0.5.1-127.0.5.4:%1 none").arg(port)), "OK");
  ASSERT_EQ(sim.Command("fault 1 silent"), "OK");
  // With every endpoint healthy again, a unit-level fault still silences the answer.
  EXPECT_TRUE(Meet("127.0.5.1", port, 700).answer.isEmpty());
  ASSERT_EQ(sim.Command("clear 1"), "OK");
  for (const char* address : {"127.0.5.1", "127.0.5.2", "127.0.5.3", "127.0.5.4"})
    EXPECT_EQ(Meet(address, port, 700).answer.size(), 11) << address;
  EXPECT_TRUE(sim.Command(QString("endpoint 127.0.6.1:%1 silent").arg(port)).startsWith("ERR"));
}

// --plant: one endpoint per address from 127.0.1.1 on, all answering.
TEST(SimEndpoints, PlantListensOnEveryAddress) {
  const int port = FreePortOn("127.0.1.1");
  SimProcess sim({"--plant", "300", "--plant-port", QString::number(port)});
  ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
  EXPECT_EQ(sim.output().count("endpoint modbus-tcp "), 300);
  for (const char* address : {"127.0.1.1", "127.0.1.254", "127.0.2.1", "127.0.2.46"})
    EXPECT_EQ(Meet(address, port, 1000).answer.size(), 11) << address;
  EXPECT_FALSE(Meet("127.0.2.47", port, 1000).connected);
}

}  // namespace
