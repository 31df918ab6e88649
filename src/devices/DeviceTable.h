#pragma once
// The working copy of the device list (the hidden device grid): row 0 is the header, rows 1..n
// the devices in list order. Owned and changed by the UI thread; worker threads read only the
// row count, which is kept in an atomic.
#include <atomic>
#include <vector>

#include "devices/DeviceRecord.h"

class DeviceTable {
 public:
  // Rows including the header row (devices + 1).
  int RowCount() const { return rowCount_.load(std::memory_order_acquire); }
  int DeviceCount() const { return RowCount() - 1; }
  bool IsEmpty() const { return RowCount() <= 1; }

  // row is 1-based (row 0 is the header).
  const DeviceRecord& Row(int row) const { return rows_.at(size_t(row - 1)); }
  DeviceRecord& Row(int row) { return rows_.at(size_t(row - 1)); }
  bool HasRow(int row) const { return row >= 1 && row < RowCount(); }

  void Assign(std::vector<DeviceRecord> rows);
  void Append(const DeviceRecord& r);
  void RemoveRow(int row);
  void Clear() { Assign({}); }

 private:
  std::vector<DeviceRecord> rows_;
  std::atomic<int> rowCount_{1};
};
