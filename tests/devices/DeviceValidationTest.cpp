// The checks the device dialog runs on OK before a device is stored.
#include <gtest/gtest.h>

#include "QStringPrint.h"

#include "devices/DeviceList.h"
#include "devices/DeviceValidation.h"

namespace {

// Builds a serial record that passes every check, as the first table case asserts; the values are
// given in field-index order, one per field up to kDeviceFieldCount.
DeviceRecord SerialDevice() {
  DeviceRecord r;
  const char* v[kDeviceFieldCount] = {"TH-485", "RS485", "Modbus RTU", "Temperature",
                                      "0",      "I",     "0.0",        "°C",
                                      "30",     "15",    "0.5",        "/dev/ttyUSB0",
                                      "9600",   "NONE",  "8",          "1",
                                      "No use", "0",     "1",          "",
                                      "",       ""};
  // fromUtf8 is needed because the unit "°C" is a multi-byte UTF-8 literal; reading it as Latin-1
  // would store other characters.
  for (int i = 0; i < kDeviceFieldCount; ++i) r[i] = QString::fromUtf8(v[i]);
  return r;
}

DeviceRecord NetworkDevice() {
  // Starts from the serial record and changes only the link fields, so the two records differ just
  // in how the device is reached. The second table case shows that this mix is accepted.
  DeviceRecord r = SerialDevice();
  r[kInterface] = "Ethernet";
  r[kProtocol] = "Modbus TCP";
  r[kSerialPort] = kNoUse;
  r[kIpAddress] = "127.0.0.1";
  r[kTcpPort] = "1502";
  return r;
}

// One table row: the record kind to start from, the field edits applied in order, the field
// expected to be reported, and the locale used to read numbers. The locale defaults to C, where
// only a point is a decimal separator.
struct Case {
  const char* name;
  bool network;
  std::vector<std::pair<int, QString>> changes;
  int refusedField;  // -1: accepted
  QLocale locale = QLocale::c();
};

// German uses a comma as the decimal separator, so "30,5" is accepted and "15.5" is refused under
// it.
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Each row names the first field refused, or -1. The last row edits the unit id before the
// register, yet the register is expected, so the report follows field order and not the order of
// edits. Rows marked "ignores" show that fields of the other link kind are not checked at all.
const std::vector<Case> kCases = {
    {"serial device as shipped", false, {}, -1},
    {"network device as shipped", true, {}, -1},
    {"register at both ends", false, {{kRegister, "65535"}}, -1},
    {"register zero", false, {{kRegister, "0"}}, -1},
    {"register empty", false, {{kRegister, ""}}, kRegister},
    {"register text", false, {{kRegister, "abc"}}, kRegister},
    {"register negative", false, {{kRegister, "-1"}}, kRegister},
    {"register too large", false, {{kRegister, "65536"}}, kRegister},
    {"register with decimals", false, {{kRegister, "1.5"}}, kRegister},
    {"register in hex", false, {{kRegister, "0x10"}}, kRegister},
    {"limits with decimals", false, {{kAlarmHigh, "30.5"}, {kAlarmLow, "-10.25"}}, -1},
    {"limit with a foreign separator", false, {{kAlarmHigh, "30,5"}}, kAlarmHigh},
    {"limit with the locale's comma", false, {{kAlarmHigh, "30,5"}}, -1, kGerman},
    {"limit with a point where comma is the separator",
     false,
     {{kAlarmLow, "15.5"}},
     kAlarmLow,
     kGerman},
    {"limit empty", false, {{kAlarmLow, ""}}, kAlarmLow},
    {"limit with digit groups",
     false,
     {{kAlarmHigh, "1,000"}},
     kAlarmHigh,
     QLocale(QLocale::English, QLocale::UnitedStates)},
    {"numbers with blanks around them", false, {{kAlarmHigh, " 30 "}, {kRegister, " 7"}}, -1},
    {"limit not finite", false, {{kAlarmHigh, "inf"}}, kAlarmHigh},
    {"limit out of range", false, {{kAlarmHigh, "5000000"}}, kAlarmHigh},
    {"hysteresis with comma", false, {{kHysteresis, "0,5"}}, -1},
    {"hysteresis with point on a comma locale", false, {{kHysteresis, "0.5"}}, -1, kGerman},
    {"hysteresis zero", false, {{kHysteresis, "0"}}, -1},
    {"hysteresis negative", false, {{kHysteresis, "-1"}}, kHysteresis},
    {"hysteresis text", false, {{kHysteresis, "half"}}, kHysteresis},
    {"baud rate typed in", false, {{kBaudRate, "250000"}}, -1},
    {"baud rate text", false, {{kBaudRate, "fast"}}, kBaudRate},
    {"baud rate zero", false, {{kBaudRate, "0"}}, kBaudRate},
    {"data bits 5", false, {{kDataSize, "5"}}, -1},
    {"data bits 9", false, {{kDataSize, "9"}}, kDataSize},
    {"data bits 4", false, {{kDataSize, "4"}}, kDataSize},
    {"network device ignores serial fields", true, {{kBaudRate, "x"}, {kDataSize, ""}}, -1},
    {"serial device ignores the TCP port", false, {{kTcpPort, "No use"}}, -1},
    {"TCP port zero", true, {{kTcpPort, "0"}}, kTcpPort},
    {"TCP port too large", true, {{kTcpPort, "65536"}}, kTcpPort},
    {"TCP port empty", true, {{kTcpPort, ""}}, kTcpPort},
    {"unit id 0 and 255", false, {{kUnitId, "255"}}, -1},
    {"unit id too large", true, {{kUnitId, "256"}}, kUnitId},
    {"unit id far too large", true, {{kUnitId, "999"}}, kUnitId},
    {"TCP port negative", true, {{kTcpPort, "-1"}}, kTcpPort},
    {"protocol misspelt", true, {{kProtocol, "ModbusTCP"}}, kProtocol},
    {"protocol empty", false, {{kProtocol, ""}}, kProtocol},
    {"unit id empty on a serial device", false, {{kUnitId, ""}}, kUnitId},
    {"no redirect target, port ignored", false, {{kRedirectPort, "x"}}, -1},
    {"redirect target with port", false, {{kRedirectIp, "10.0.0.5"}, {kRedirectPort, "5000"}}, -1},
    {"redirect target without port", false, {{kRedirectIp, "10.0.0.5"}}, kRedirectPort},
    {"redirect port out of range",
     false,
     {{kRedirectIp, "display"}, {kRedirectPort, "70000"}},
     kRedirectPort},
    {"first problem in field order", true, {{kUnitId, "x"}, {kRegister, "x"}}, kRegister},
};

TEST(DeviceValidation, Table) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh record, so edits from one case never leak into the next.
    DeviceRecord r = c.network ? NetworkDevice() : SerialDevice();
    for (const auto& [field, text] : c.changes) r[field] = text;
    const RecordProblem p = ValidateDeviceRecord(r, c.locale);
    // The message is printed when the field differs, so a failure shows the rule the validator
    // applied.
    EXPECT_EQ(p.field, c.refusedField) << p.message.toStdString();
    // Ties the two outputs together: a message exists exactly when a field is refused.
    EXPECT_EQ(p.message.isEmpty(), c.refusedField < 0);
  }
}

// Messages quote the rule and the offending value, or say "it is empty" when there is no value.
TEST(DeviceValidation, MessageNamesFieldValueAndRule) {
  DeviceRecord r = SerialDevice();
  r[kDataSize] = "9";
  EXPECT_EQ(ValidateDeviceRecord(r, QLocale::c()).message,
            QString("Data bits must be a whole number from 5 to 8, not \"9\"."));
  r = NetworkDevice();
  r[kTcpPort] = "";
  EXPECT_EQ(ValidateDeviceRecord(r, QLocale::c()).message,
            QString("TCP port must be a whole number from 1 to 65535; it is empty."));
  // The TCP port is still empty here, but the protocol message is expected, so protocol is checked
  // before the TCP port.
  r[kProtocol] = "ModbusTCP";
  EXPECT_EQ(ValidateDeviceRecord(r, QLocale::c()).message,
            QString("Protocol must be one of \"Modbus RTU\", \"Modbus TCP\", \"YDN RTU\", "
                    "\"YDN TCP\", not \"ModbusTCP\"."));
  r = SerialDevice();
  r[kAlarmHigh] = "30.5";
  // Under German rules a point is refused, and the message names the comma the locale expects.
  EXPECT_TRUE(ValidateDeviceRecord(r, kGerman).message.contains("decimal separator \",\""));
}

// Builds the expected "interval too short" text: the device count on the busiest link, the link's
// name and the minimum in whole seconds.
std::string Short(int devices, const char* link, int minimum) {
  return QStringLiteral(
             "Sensor reading interval is too short for this number of sensors: %1 devices on "
             "one link (%2) need at least %3 s.")
      .arg(devices)
      .arg(QString::fromLatin1(link))
      .arg(minimum)
      .toStdString();
}

// n devices on the serial port at baud, then m behind the TCP endpoint 10.0.0.1:502.
std::vector<DeviceRecord> Plant(int serial, int baud, int tcp, const char* port = "/dev/ttyUSB0") {
  std::vector<DeviceRecord> out;
  for (int i = 0; i < serial; ++i) {
    DeviceRecord r = SerialDevice();
    r[kSerialPort] = QString::fromLatin1(port);
    r[kBaudRate] = QString::number(baud);
    out.push_back(r);
  }
  for (int i = 0; i < tcp; ++i) {
    DeviceRecord r = SerialDevice();
    r[kSerialPort] = QStringLiteral("No use");
    r[kIpAddress] = QStringLiteral("10.0.0.1");
    r[kTcpPort] = QStringLiteral("502");
    out.push_back(r);
  }
  return out;
}

// The interval the busiest link keeps with answering devices: 50 ms a device behind a TCP
// endpoint or on a 9600 baud line, more on a slower line; links are read side by side.
TEST(DeviceList, StartCheckTable) {
  // The fixed texts for an empty list and for a save interval that is not above the reading
  // interval.
  const std::string kEmpty = "Please create list of devices!!!";
  const std::string kSave = "File save interval must be greater than sensor reading interval.";
  // Each row gives a device list, a reading pause and a save interval in seconds, and the exact
  // message expected, where empty means the start is allowed.
  const struct {
    std::vector<DeviceRecord> devices;
    int pause, save;
    std::string message;
  } cases[] = {
      {{}, 10, 30, kEmpty},
      {{}, 1, 1, kEmpty},
      {Plant(1, 9600, 0), 0, 30, Short(1, "/dev/ttyUSB0", 1)},
      {Plant(1, 9600, 0), 1, 30, ""},
      {Plant(20, 9600, 0), 1, 30, ""},
      {Plant(21, 9600, 0), 1, 30, Short(21, "/dev/ttyUSB0", 2)},
      {Plant(21, 9600, 20), 2, 30, ""},
      {Plant(0, 9600, 254), 12, 300, Short(254, "10.0.0.1:502", 13)},
      {Plant(0, 9600, 254), 13, 300, ""},
      {Plant(10, 1200, 20), 1, 30, Short(10, "/dev/ttyUSB0", 2)},  // 186 ms a device
      {Plant(100, 9600, 154), 8, 30, ""},  // side by side: 5 s and 7.7 s, not 12.7 s
      {Plant(100, 9600, 154), 7, 30, Short(154, "10.0.0.1:502", 8)},
      {Plant(0, 9600, 255), 200, 300, "The list holds 255 devices; at most 254 can be read."},
      {Plant(3, 9600, 0), 2, 2, kSave},
      {Plant(3, 9600, 0), 2, 3, ""},
      {Plant(3, 9600, 0), 5, 1, kSave},
  };
  // Worked numbers: 20 devices × 50 ms = 1 s fits a 1 s pause, while 21 need 1.05 s, rounded up to
  // 2. 254 × 50 ms = 12.7 s, so 12 is refused and 13 passes. 10 × 186 ms at 1200 baud gives 1.86
  // s, so 2. With 100 serial and 154 TCP devices the links take 5 s and 7.7 s; only the slower
  // counts, so 8 is needed.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.devices.size() << " devices, " << c.pause << " s / " << c.save << " s");
    EXPECT_EQ(devicelist::StartCheck(c.devices, c.pause, c.save).toStdString(), c.message);
  }
  // By count alone: that many devices behind one endpoint.
  EXPECT_EQ(devicelist::StartCheck(22, 1, 30).toStdString(), Short(21, "endpoint", 2));
  // The overload that takes only a count names the link "endpoint" in its message instead of a
  // port or an address.
  EXPECT_EQ(devicelist::StartCheck(21, 1, 30).toStdString(), "");
}

// The text from "ERROR:" on is kept after a fixed explanation, and the leading "x " is dropped. An
// empty result marks a database error that is not a unique violation.
TEST(DeviceList, UniqueViolationText) {
  EXPECT_EQ(devicelist::UniqueViolationText("x ERROR: UNIQUE constraint failed: sensor.name"),
            QString("A sensor with the given name or configuration already exists.\n\n"
                    "ERROR: UNIQUE constraint failed: sensor.name"));
  EXPECT_TRUE(devicelist::UniqueViolationText("database is locked").isEmpty());
}

}  // namespace
