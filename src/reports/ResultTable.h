#pragma once
// The records of one history query, held compactly: one small fixed record per row and the texts
// of each device once. Cell texts are made only when they are asked for, so a million rows cost
// tens of megabytes, not one string per cell.
#include <QString>
#include <cstdint>
#include <vector>

#include "reports/StoredTime.h"

namespace reports {

// Texts that every row of one device shares.
struct ResultDevice {
  QString netId;       // ip, or the serial port for a serial device
  QString idRegister;  // unit id + " + " + register
  QString name;
  QString units;
  QString format;    // displaying format of the value
  long long id = 0;  // the device's id
};

struct ResultRow {
  double value = 0.0;
  StoredTime time;
  int32_t status = 0;
  int32_t device = 0;  // index into the devices of the table
  bool timeValid = true;
};

enum ResultColumn {
  kColTime,
  kColNetId,
  kColIdRegister,
  kColName,
  kColValue,
  kColUnit,
  kColStatus
};
inline constexpr int kResultColumns = 7;

class ResultTable {
 public:
  int RecordCount() const { return int(rows_.size()); }
  // Rows as the grid shows them: the records, or one empty row when there are none.
  int ShownRows() const { return rows_.empty() ? 1 : RecordCount(); }

  const ResultRow& Row(int i) const { return rows_[size_t(i)]; }
  const ResultDevice& Device(int i) const { return devices_[size_t(i)]; }
  int DeviceCount() const { return int(devices_.size()); }

  // The text of a shown cell; empty for the single empty row.
  QString CellText(int row, int col) const;

  void Clear();
  void Reserve(size_t rows) { rows_.reserve(rows); }
  int AddDevice(ResultDevice d);
  void AddRow(const ResultRow& r) { rows_.push_back(r); }
  void Swap(ResultTable& other) noexcept;
  void ShrinkToFit() { rows_.shrink_to_fit(); }

 private:
  std::vector<ResultRow> rows_;
  std::vector<ResultDevice> devices_;
};

}  // namespace reports
