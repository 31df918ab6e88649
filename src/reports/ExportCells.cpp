/*
 * Turns result rows into the seven UTF-8 cells of a workbook row. The constructor encodes each
 * device's fixed texts once. It also numbers the distinct display formats, so each format gets its
 * own cache of value texts. Row fills one array of pointers into cached texts, or into scratch
 * buffers once a cache holds 2^18 entries. That makes the returned pointers valid only until the
 * next call.
 */
#include "reports/ExportCells.h"

#include <QHash>
#include <cstring>

#include "acquisition/Evaluation.h"
#include "reports/History.h"

namespace reports {

namespace {
// Bounds each text cache; beyond it texts are made one by one.
constexpr size_t kMaxCached = size_t(1) << 18;
const char* const kEmpty = "";
}  // namespace

ExportCells::ExportCells(const ResultTable& rows) : rows_(rows) {
  QHash<QString, int> formats;
  for (int d = 0; d < rows.DeviceCount(); ++d) {
    const ResultDevice& x = rows.Device(d);
    DeviceTexts t;
    t.cells = {x.netId.toUtf8(), x.idRegister.toUtf8(), x.name.toUtf8(), x.units.toUtf8()};
    auto it = formats.find(x.format);
    // Devices sharing a format text share one value cache, so a value formatted for one is reused
    // by the others.
    if (it == formats.end()) it = formats.insert(x.format, int(formats.size()));
    t.format = it.value();
    devices_.push_back(std::move(t));
  }
  values_.resize(size_t(formats.size()));
}

const QByteArray& ExportCells::TimeText(const ResultRow& r) {
  if (!r.timeValid) return scratchTime_ = QByteArray("");
  // Day and millisecond of day combine into one key, unique for each millisecond.
  const int64_t key = int64_t(r.time.julianDay) * 86400000 + r.time.msOfDay;
  auto it = times_.find(key);
  if (it != times_.end()) return it->second;
  QByteArray text = DateTimeText(r.time.Local()).toUtf8();
  // A full cache is not grown; the text goes into the scratch buffer, which the next call
  // overwrites.
  if (times_.size() >= kMaxCached) return scratchTime_ = std::move(text);
  // Cache entries are nodes of an unordered_map, so adding one leaves earlier entries at the same
  // place and their pointers in cells_ stay usable.
  return times_.emplace(key, std::move(text)).first->second;
}

const QByteArray& ExportCells::ValueText(const ResultRow& r) {
  const DeviceTexts& d = devices_[size_t(r.device)];
  auto& cache = values_[size_t(d.format)];
  uint64_t bits;
  // The key is the value's bit pattern, so 0.0 and -0.0 are cached apart, and each NaN pattern
  // gets its own entry.
  std::memcpy(&bits, &r.value, sizeof bits);
  auto it = cache.find(bits);
  if (it != cache.end()) return it->second;
  QByteArray text = FormatValue(r.value, rows_.Device(r.device).format).toUtf8();
  if (cache.size() >= kMaxCached) return scratchValue_ = std::move(text);
  return cache.emplace(bits, std::move(text)).first->second;
}

const QByteArray& ExportCells::StatusText(int status) {
  auto it = statuses_.find(status);
  if (it == statuses_.end())
    it = statuses_.emplace(status, history::StatusText(status).toUtf8()).first;
  return it->second;
}

const std::array<const char*, 7>& ExportCells::Row(int g) {
  if (g < 0 || g >= rows_.RecordCount()) {
    // An index outside the table, such as 0 when there are no records, gives seven empty cells.
    cells_.fill(kEmpty);  // the single empty row of an empty result
    return cells_;
  }
  const ResultRow& r = rows_.Row(g);
  const DeviceTexts& d = devices_[size_t(r.device)];
  cells_[kColTime] = TimeText(r).constData();
  cells_[kColNetId] = d.cells[0].constData();
  cells_[kColIdRegister] = d.cells[1].constData();
  cells_[kColName] = d.cells[2].constData();
  cells_[kColValue] = ValueText(r).constData();
  cells_[kColUnit] = d.cells[3].constData();
  cells_[kColStatus] = StatusText(r.status).constData();
  return cells_;
}

}  // namespace reports
