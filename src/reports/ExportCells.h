#pragma once
// The UTF-8 texts of the result rows for the workbook, exactly as the grid shows them, made fast
// enough for a million rows: device and status texts are encoded once, and the date-time and
// value texts of repeated times and values (every device is saved at the same moments, values
// come in steps of the display format) are made once each.
#include <QByteArray>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "reports/ResultTable.h"

namespace reports {

class ExportCells {
 public:
  explicit ExportCells(const ResultTable& rows);
  // The seven cells of shown row g; valid until the next call.
  const std::array<const char*, 7>& Row(int g);

 private:
  const QByteArray& TimeText(const ResultRow& r);
  const QByteArray& ValueText(const ResultRow& r);
  const QByteArray& StatusText(int status);

  const ResultTable& rows_;
  struct DeviceTexts {
    std::array<QByteArray, 4> cells;  // net id, id + register, name, unit
    int format = 0;                   // index of its display format's value texts
  };
  std::vector<DeviceTexts> devices_;
  std::unordered_map<int64_t, QByteArray> times_;
  std::vector<std::unordered_map<uint64_t, QByteArray>> values_;  // per display format, by bits
  std::unordered_map<int, QByteArray> statuses_;
  QByteArray scratchTime_, scratchValue_;
  std::array<const char*, 7> cells_{};
};

}  // namespace reports
