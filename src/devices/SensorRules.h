#pragma once
// Which cells of the device dialog's settings grid may be selected, and which drop-down picker a
// selected cell shows. Rows are the grid's rows 1..19; column 0 holds labels, column 1 values.
#include <QString>

// The pickers over the settings grid, numbered as the dialog shows them.
enum SettingsPicker {
  kPickerKeep = -1,  // leave the pickers as they are
  kPickerNone = 0,   // hide every picker
  kPickerCommPort = 1,
  kPickerBaudRate,
  kPickerParity,
  kPickerStopBit,
  kPickerDataBits,
  kPickerUnits,
};
inline constexpr int kPickerCount = 6;

// The texts of the settings grid that the rules look at.
struct SettingsState {
  QString protocol;         // row 3
  QString measurementType;  // row 4
  QString interface;        // row 2
};

struct CellSelection {
  bool allowed = false;      // false: the cell cannot be selected, nothing else happens
  int picker = kPickerKeep;  // what selecting it does to the pickers
  bool operator==(const CellSelection&) const = default;
};

CellSelection SettingsCellSelection(const SettingsState& s, int row, int col);

// The grid row whose value a picker edits (serial port 12 ... units 8), or 0.
int PickerRow(int picker);
