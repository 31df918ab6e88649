/*
 * Every change updates the vector first and then stores its size plus the header row with release
 * order, so readers of RowCount see the new count.
 */
#include "devices/DeviceTable.h"

void DeviceTable::Assign(std::vector<DeviceRecord> rows) {
  rows_ = std::move(rows);
  rowCount_.store(int(rows_.size()) + 1, std::memory_order_release);
}

void DeviceTable::Append(const DeviceRecord& r) {
  rows_.push_back(r);
  rowCount_.store(int(rows_.size()) + 1, std::memory_order_release);
}

void DeviceTable::RemoveRow(int row) {
  if (!HasRow(row)) return;
  rows_.erase(rows_.begin() + (row - 1));
  rowCount_.store(int(rows_.size()) + 1, std::memory_order_release);
}
