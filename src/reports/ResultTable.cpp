/*
 * Builds each grid cell's text on demand from a compact row and the shared texts of its device.
 */
#include "reports/ResultTable.h"

#include "acquisition/Evaluation.h"
#include "reports/History.h"

namespace reports {

QString ResultTable::CellText(int row, int col) const {
  // With no records, the single shown row 0 fails this test, so every cell of it is empty.
  if (row < 0 || row >= RecordCount()) return {};
  const ResultRow& r = rows_[size_t(row)];
  const ResultDevice& d = devices_[size_t(r.device)];
  switch (col) {
    case kColTime:
      return r.timeValid ? DateTimeText(r.time.Local()) : QString();
    case kColNetId:
      return d.netId;
    case kColIdRegister:
      return d.idRegister;
    case kColName:
      return d.name;
    case kColValue:
      return FormatValue(r.value, d.format);
    case kColUnit:
      return d.units;
    case kColStatus:
      return history::StatusText(r.status);
    default:
      return {};
  }
}

void ResultTable::Clear() {
  // Swapping with a temporary frees the rows' capacity, which clear alone would keep.
  std::vector<ResultRow>().swap(rows_);
  devices_.clear();
}

int ResultTable::AddDevice(ResultDevice d) {
  devices_.push_back(std::move(d));
  // The returned index is the value rows store in device.
  return int(devices_.size()) - 1;
}

void ResultTable::Swap(ResultTable& other) noexcept {
  rows_.swap(other.rows_);
  devices_.swap(other.devices_);
}

}  // namespace reports
