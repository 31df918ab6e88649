// One device reading: link parameters and register from the record, the plain and the derived
// (absolute humidity) readings through the Modbus and YDN workers.
#include <gtest/gtest.h>

#include <QLocale>

#include "acquisition/DevicereaderParams.h"
#include "reader_test_support.h"

namespace {

// Turns a record into a serial device on /dev/ttyS3, with the network fields set to "No use".
DeviceRecord Serial(const char* protocol) {
  DeviceRecord r = MakeDevice(QStringLiteral("S"), 1);
  r[kInterface] = QStringLiteral("RS485");
  r[kProtocol] = QString::fromLatin1(protocol);
  r[kSerialPort] = QStringLiteral("/dev/ttyS3");
  r[kIpAddress] = QStringLiteral("No use");
  r[kTcpPort] = QStringLiteral("No use");
  return r;
}

// Each case edits a MakeDevice record and checks the LinkParams built from it. The first case
// expects the host, port and timeout from that record: the network interface wins over a protocol
// named RTU.
TEST(DeviceParams, LinkParametersFromTheRecord) {
  struct Case {
    const char* label;
    std::function<void(DeviceRecord&)> edit;
    std::function<void(const LinkParams&)> check;
  };
  const Case cases[] = {
      {"network even with an RTU protocol",
       [](DeviceRecord& r) { r[kProtocol] = QStringLiteral("Modbus RTU"); },
       [](const LinkParams& p) {
         EXPECT_TRUE(p.IsTcp);
         EXPECT_EQ(p.Host, QStringLiteral("127.0.0.1"));
         EXPECT_EQ(p.TcpPort, 1502);
         EXPECT_EQ(p.TimeoutMs, 7000);
       }},
      {"serial",
       [](DeviceRecord& r) {
         r = Serial("Modbus RTU");
         r[kBaudRate] = "19200";
       },
       [](const LinkParams& p) {
         EXPECT_FALSE(p.IsTcp);
         EXPECT_EQ(p.PortName, QStringLiteral("/dev/ttyS3"));
         EXPECT_EQ(p.BaudRate, 19200);
         // Parity and stop bits the Serial record leaves unchanged map to 0.
         EXPECT_EQ(p.Parity, 0);
         EXPECT_EQ(p.StopBits, 0);
         EXPECT_EQ(p.DataBits, 8);
       }},
      {"odd parity, 1.5 stop bits, 7 data bits",
       [](DeviceRecord& r) {
         r = Serial("YDN RTU");
         r[kParity] = "ODD";
         r[kStopBits] = "1.5";
         r[kDataSize] = "7";
       },
       [](const LinkParams& p) {
         // "ODD" maps to parity 1 and "1.5" to stop bits 1; the data size text is taken as a
         // number.
         EXPECT_EQ(p.Parity, 1);
         EXPECT_EQ(p.StopBits, 1);
         EXPECT_EQ(p.DataBits, 7);
       }},
      {"any other parity and stop-bit text",
       [](DeviceRecord& r) {
         r = Serial("Modbus RTU");
         r[kParity] = "even";
         r[kStopBits] = "3";
       },
       [](const LinkParams& p) {
         // Any parity text other than "ODD" gives 2, lowercase "even" included, and any stop-bit
         // text other than those above gives 2.
         EXPECT_EQ(p.Parity, 2);
         EXPECT_EQ(p.StopBits, 2);
       }},
      {"unit id low byte", [](DeviceRecord& r) { r[kUnitId] = "300"; },
       [](const LinkParams& p) { EXPECT_EQ(p.UnitId, 44); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DeviceRecord r = MakeDevice(QStringLiteral("D"), 1);
    c.edit(r);
    DeviceParams p;
    ASSERT_TRUE(MakeDeviceParams(r, 7, p));
    c.check(p.link);
  }
}

TEST(DeviceParams, RegisterAndRecordsThatCannotBeRead) {
  QLocale::setDefault(QLocale::c());
  struct Case {
    const char* protocol;
    const char* type;
    const char* reg;
    const char* field;  // column to spoil, or null
    bool readable;
    int32_t registerNumber;
  };
  // For YDN the register comes from the measurement type, not the register text: Humidity gives 17
  // and Temperature 13, even from "abc", while ADC keeps its number. A Modbus register that is not
  // a number makes the record unreadable, as do a bad TCP port, an empty unit id and an unknown
  // protocol. A bad baud rate on a network link and bad limits do not.
  const Case cases[] = {
      {"Modbus TCP", "Temperature", "30001", nullptr, true, 30001},
      {"YDN TCP", "Humidity", "99", nullptr, true, 17},
      {"YDN RTU", "Temperature", "abc", nullptr, true, 13},
      {"YDN TCP", "ADC", "5", nullptr, true, 5},
      {"Modbus TCP", "Temperature", "abc", nullptr, false, 0},
      {"Modbus TCP", "Temperature", "1", "tcp", false, 0},
      {"Modbus TCP", "Temperature", "1", "baud", true, 1},  // unused on a network link
      {"Modbus TCP", "Temperature", "1", "unit", false, 0},
      {"Modbus TCP", "Temperature", "1", "high", true, 1},  // the limits are no link matter
      {"Modbus TCP", "Temperature", "1", "hyst", true, 1},
      {"Profibus", "Temperature", "1", nullptr, false, 0},
  };
  for (const Case& c : cases) {
    DeviceRecord r = MakeDevice(QStringLiteral("D"), 1);
    r[kProtocol] = QString::fromLatin1(c.protocol);
    r[kMeasurementType] = QString::fromLatin1(c.type);
    r[kRegister] = QString::fromLatin1(c.reg);
    // A null field becomes an empty string, which matches none of the spoil names below.
    const QString spoil = QString::fromLatin1(c.field ? c.field : "");
    if (spoil == "tcp") r[kTcpPort] = "x";
    if (spoil == "baud") r[kBaudRate] = "No use";
    if (spoil == "unit") r[kUnitId] = "";
    if (spoil == "high") r[kAlarmHigh] = "3O";
    if (spoil == "hyst") r[kHysteresis] = "1..0";
    DeviceParams p;
    ASSERT_EQ(MakeDeviceParams(r, 20, p), c.readable)
        << c.protocol << " " << c.reg << " " << c.field;
    if (c.readable) {
      EXPECT_EQ(p.registerNumber, c.registerNumber);
    }
  }
}

DeviceParams Params(const char* type, const char* variable, const char* format, int reg) {
  DeviceRecord r = MakeDevice(QStringLiteral("D"), 1, reg);
  r[kMeasurementType] = QString::fromLatin1(type);
  r[kVariableType] = QString::fromLatin1(variable);
  r[kDisplayingFormat] = QString::fromLatin1(format);
  DeviceParams p;
  // EXPECT_TRUE here makes a helper record that cannot be read fail the calling test.
  EXPECT_TRUE(MakeDeviceParams(r, 20, p));
  return p;
}

std::vector<uint16_t> Addresses(FakeModbus& m) {
  // Request addresses in the order the fake received them, for comparing with a case's asked list.
  std::vector<uint16_t> a;
  for (const auto& r : m.Requests()) a.push_back(r.address);
  return a;
}

TEST(ModbusDevice, PlainReadingRegisterAndCount) {
  FakeModbus m;
  // 0x41C8 then 0 is the IEEE 754 single 0x41C80000, which is 25.0, in two words.
  m.Set(1, 4464, {0x41C8, 0});
  // 70000 is above 16 bits: 70000 - 65536 = 4464 is the address requested. R2 asks for two
  // registers.
  const DeviceReading r = ReadModbusDevice(m, Params("Temperature", "R2", "0.0", 70000));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.statusText, QStringLiteral("OK"));
  EXPECT_DOUBLE_EQ(r.value, 25.0);
  ASSERT_EQ(m.Requests().size(), 1u);
  EXPECT_EQ(m.Requests()[0].address, 4464) << "the low 16 bits of the register";
  EXPECT_EQ(m.Requests()[0].count, 2);
  EXPECT_EQ(m.opens, 1);
  EXPECT_EQ(m.closes, 1);
}

TEST(ModbusDevice, FailuresAndTheLinkAroundThem) {
  FakeModbus noCount;
  // Variable type "w" gives no register count. No request is made, yet the link that was opened is
  // still closed.
  EXPECT_EQ(ReadModbusDevice(noCount, Params("Temperature", "w", "0.0", 0)).result, -1);
  EXPECT_TRUE(noCount.Requests().empty()) << "no request without a register count";
  EXPECT_EQ(noCount.closes, 1);

  FakeModbus openFails;
  openFails.openResult = -1;
  // A failed open returns -1 and is followed by no close.
  EXPECT_EQ(ReadModbusDevice(openFails, Params("Temperature", "I", "0.0", 0)).result, -1);
  EXPECT_EQ(openFails.closes, 0) << "no close after a failed open";

  FakeModbus noAnswer;
  // Nothing was Set on this fake, so the read fails with -4; the link is still closed.
  EXPECT_EQ(ReadModbusDevice(noAnswer, Params("Temperature", "I", "0.0", 0)).result, -4);
  EXPECT_EQ(noAnswer.closes, 1);

  FakeModbus nan;
  // 0x7FC0 then 0 is a single-precision NaN, which gives -1 rather than a value.
  nan.Set(1, 0, {0x7FC0, 0});
  EXPECT_EQ(ReadModbusDevice(nan, Params("Temperature", "R2", "0.0", 0)).result, -1);
}

TEST(ModbusDevice, AbsoluteHumidityStoredOrDerived) {
  struct Case {
    const char* label;
    std::map<uint16_t, uint16_t> words;
    int result;
    const char* status;
    double value;
    std::vector<uint16_t> asked;
  };
  // The stored value is asked for first, at the record's register 200: 1151 shown with format 0.00
  // is 11.51. When 200 has no value, temperature is read from 40 (250 tenths, 25.0 °C) and
  // humidity from 50, and the value is derived: 11.509. 0xFF9C is -100 tenths, -10.0 °C, which
  // with 800 gives 1.888. A temperature of 9999 reports Sensor ? with -101 and humidity is never
  // asked. A humidity of 9998 reports Sensor Comm with -104. A word that cannot be read ends the
  // reading with -4.
  const Case cases[] = {
      {"stored", {{200, 1151}}, 0, "OK", 11.51, {200}},
      {"derived", {{40, 250}, {50, 500}}, 0, "OK", 11.509, {200, 40, 50}},
      {"negative temperature", {{40, 0xFF9C}, {50, 800}}, 0, "OK", 1.888, {200, 40, 50}},
      {"temperature sensor error", {{40, 9999}, {50, 500}}, 0, "Sensor ?", -101.0, {200, 40}},
      {"humidity sensor comm", {{40, 250}, {50, 9998}}, 0, "Sensor Comm", -104.0, {200, 40, 50}},
      {"temperature unreadable", {{50, 500}}, -4, "", 0.0, {200, 40}},
      {"humidity unreadable", {{40, 250}}, -4, "", 0.0, {200, 40, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FakeModbus m;
    for (const auto& [reg, w] : c.words) m.Set(1, reg, {w});
    const DeviceReading r = ReadModbusDevice(m, Params("Absolute Humidity", "W", "0.00", 200));
    EXPECT_EQ(r.result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(r.statusText, QString::fromLatin1(c.status));
      EXPECT_DOUBLE_EQ(r.value, c.value);
    }
    EXPECT_EQ(Addresses(m), c.asked);
    EXPECT_EQ(m.closes, 1);
  }
}

TEST(YdnDevice, FieldsForEachMeasurement) {
  FakeYdn y;
  y.values = {{13, 250}, {17, 500}};
  DeviceParams t = Params("Temperature", "I", "0.0", 0);
  t.protocol = Protocol::Ydn;
  t.registerNumber = 13;
  DeviceReading r = ReadYdnDevice(y, t);
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.value, 25.0);

  DeviceParams ah = Params("Absolute Humidity", "W", "0.00", 0);
  r = ReadYdnDevice(y, ah);
  EXPECT_EQ(r.result, 0);
  EXPECT_DOUBLE_EQ(r.value, 11.509);
  // The temperature reading asks field 13. The absolute humidity reading asks 13, then 17. Each
  // reading closes its link once, so two closes.
  EXPECT_EQ(y.fields, (std::vector<uint16_t>{13, 13, 17}));
  EXPECT_EQ(y.closes, 2);

  FakeYdn none;
  // Variable type "x" gives -1 before any field is asked, though the link is still closed once.
  EXPECT_EQ(ReadYdnDevice(none, Params("Temperature", "x", "0.0", 13)).result, -1);
  EXPECT_TRUE(none.fields.empty());
  EXPECT_EQ(none.closes, 1);
}

}  // namespace
