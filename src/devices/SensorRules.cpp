/*
 * Decides, for a cell of the settings grid, whether it may be selected and what it does to the
 * pickers, from the protocol, measurement type and interface texts. PickerRow maps a picker back
 * to its row.
 */
#include "devices/SensorRules.h"

namespace {

constexpr CellSelection kRefused{false, kPickerKeep};
constexpr CellSelection kFree{true, kPickerNone};
constexpr CellSelection kTypeKeep{true, kPickerKeep};

constexpr CellSelection Picker(int p) {
  return {true, p};
}

// Rows 1..11: the device's description. Only name, register, limits and hysteresis are the
// user's; the units depend on what is measured.
CellSelection DescriptionRow(const QString& type, int row) {
  // Humidity matches anywhere in the text, the other two types only exactly; an unknown type makes
  // every description row selectable and keeps the pickers.
  const bool known = type == QLatin1String("Temperature") ||
                     type.contains(QLatin1String("Humidity")) || type == QLatin1String("ADC");
  if (!known) return kTypeKeep;
  switch (row) {
    case 1:
    case 5:
    case 9:
    case 10:
    case 11:
      return kFree;
    case 8:
      if (type == QLatin1String("Temperature")) return Picker(kPickerUnits);
      if (type == QLatin1String("ADC")) return kTypeKeep;
      return kRefused;
    default:
      return kRefused;
  }
}

// Rows 12..19: how the device is reached.
CellSelection LinkRow(const QString& interface, int row) {
  if (interface == QLatin1String("RS485")) {
    switch (row) {
      case 12:
        return Picker(kPickerCommPort);
      case 13:
        return Picker(kPickerBaudRate);
      case 14:
        return Picker(kPickerParity);
      case 15:
        return Picker(kPickerDataBits);
      case 16:
        return Picker(kPickerStopBit);
      case 19:
        return kFree;
      default:
        return kRefused;
    }
  }
  // For any interface other than RS485 only rows 17..19 are selectable.
  return row >= 17 ? kFree : kRefused;
}

}  // namespace

CellSelection SettingsCellSelection(const SettingsState& s, int row, int col) {
  // With no protocol chosen nothing is selectable, and cells outside rows 1..19 and columns 0..1
  // never are.
  if (s.protocol.isEmpty() || row < 1 || row > 19 || col < 0 || col > 1) return kRefused;
  // Labels of rows 17..19 select and hide the pickers; the other labels keep them as they are.
  if (col == 0) return row >= 17 ? kFree : kTypeKeep;
  return row <= 11 ? DescriptionRow(s.measurementType, row) : LinkRow(s.interface, row);
}

int PickerRow(int picker) {
  switch (picker) {
    case kPickerCommPort:
      return 12;
    case kPickerBaudRate:
      return 13;
    case kPickerParity:
      return 14;
    case kPickerStopBit:
      return 16;
    case kPickerDataBits:
      return 15;
    case kPickerUnits:
      return 8;
    default:
      return 0;
  }
}
