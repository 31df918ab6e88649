// Which settings cells the device dialog lets the user select, and which picker each shows.
#include <gtest/gtest.h>

#include "QStringPrint.h"

#include "devices/SensorRules.h"

namespace {

struct Case {
  const char* protocol;
  const char* type;
  const char* interface;
  std::initializer_list<int> rows;
  int col;
  CellSelection want;
};

constexpr CellSelection kRefused{false, kPickerKeep};
constexpr CellSelection kFree{true, kPickerNone};
constexpr CellSelection kKeep{true, kPickerKeep};
constexpr CellSelection Shows(int p) {
  return {true, p};
}

const Case kCases[] = {
    // Nothing can be selected before a template or a device fills the protocol.
    {"", "Temperature", "RS485", {1, 5, 8, 12, 17, 19}, 1, kRefused},
    {"", "Temperature", "RS485", {1, 12, 17, 19}, 0, kRefused},
    // Temperature: name, register, limits, hysteresis are free; units through the picker.
    {"Modbus TCP", "Temperature", "Ethernet", {1, 5, 9, 10, 11}, 1, kFree},
    {"Modbus TCP", "Temperature", "Ethernet", {2, 3, 4, 6, 7}, 1, kRefused},
    {"Modbus TCP", "Temperature", "Ethernet", {8}, 1, Shows(kPickerUnits)},
    // Humidity and absolute humidity: the units are fixed too.
    {"Modbus RTU", "Humidity", "RS485", {1, 5, 9, 10, 11}, 1, kFree},
    {"Modbus RTU", "Humidity", "RS485", {2, 3, 4, 6, 7, 8}, 1, kRefused},
    {"Modbus TCP", "Absolute Humidity", "Ethernet", {1, 5, 9, 10, 11}, 1, kFree},
    {"Modbus TCP", "Absolute Humidity", "Ethernet", {2, 3, 4, 6, 7, 8}, 1, kRefused},
    // ADC: the unit is typed in, the pickers stay as they are.
    {"Modbus TCP", "ADC", "Ethernet", {1, 5, 9, 10, 11}, 1, kFree},
    {"Modbus TCP", "ADC", "Ethernet", {2, 3, 4, 6, 7}, 1, kRefused},
    {"Modbus TCP", "ADC", "Ethernet", {8}, 1, kKeep},
    // Any other measurement type (names are case-sensitive): rows 1..11 open, pickers kept.
    {"Modbus TCP", "CO2", "Ethernet", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1, kKeep},
    {"Modbus TCP", "temperature", "Ethernet", {2, 8}, 1, kKeep},
    {"Modbus TCP", "Relative Humidity", "Ethernet", {8}, 1, kRefused},
    // RS485: serial settings through their pickers, network address closed, unit id free.
    {"Modbus RTU", "Temperature", "RS485", {12}, 1, Shows(kPickerCommPort)},
    {"Modbus RTU", "Temperature", "RS485", {13}, 1, Shows(kPickerBaudRate)},
    {"Modbus RTU", "Temperature", "RS485", {14}, 1, Shows(kPickerParity)},
    {"Modbus RTU", "Temperature", "RS485", {15}, 1, Shows(kPickerDataBits)},
    {"Modbus RTU", "Temperature", "RS485", {16}, 1, Shows(kPickerStopBit)},
    {"Modbus RTU", "Temperature", "RS485", {17, 18}, 1, kRefused},
    {"Modbus RTU", "Temperature", "RS485", {19}, 1, kFree},
    // Any other interface is a network device.
    {"YDN TCP", "Temperature", "Ethernet", {12, 13, 14, 15, 16}, 1, kRefused},
    {"YDN TCP", "Temperature", "Ethernet", {17, 18, 19}, 1, kFree},
    {"YDN TCP", "Temperature", "rs485", {12}, 1, kRefused},
    // Labels can always be selected; rows 17..19 hide the pickers.
    {"Modbus RTU", "Humidity", "RS485", {1, 4, 8, 12, 16}, 0, kKeep},
    {"Modbus RTU", "Humidity", "RS485", {17, 18, 19}, 0, kFree},
    {"Modbus TCP", "ADC", "Ethernet", {2, 13}, 0, kKeep},
    // Outside the grid.
    {"Modbus TCP", "Temperature", "RS485", {0, 20}, 1, kRefused},
    {"Modbus TCP", "Temperature", "RS485", {1}, 2, kRefused},
};

TEST(SensorRules, SelectionTable) {
  for (const Case& c : kCases) {
    const SettingsState s{c.protocol, c.type, c.interface};
    for (int row : c.rows) {
      SCOPED_TRACE(testing::Message() << c.protocol << " / " << c.type << " / "
                                      << c.interface << " row " << row << " col " << c.col);
      const CellSelection got = SettingsCellSelection(s, row, c.col);
      EXPECT_EQ(got.allowed, c.want.allowed);
      EXPECT_EQ(got.picker, c.want.picker);
    }
  }
}

TEST(SensorRules, EachPickerEditsTheRowThatShowsIt) {
  const SettingsState s{"Modbus RTU", "Temperature", "RS485"};
  for (int row = 1; row <= 19; ++row) {
    const CellSelection sel = SettingsCellSelection(s, row, 1);
    if (sel.picker > 0) {
      EXPECT_EQ(PickerRow(sel.picker), row) << "row " << row;
    }
  }
  EXPECT_EQ(PickerRow(kPickerNone), 0);
}

}  // namespace
