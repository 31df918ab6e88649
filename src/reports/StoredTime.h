#pragma once
// Reading the stored date-time text ("yyyy-MM-dd HH:mm:ss.zzz") quickly, without building a
// QDateTime per row.
#include <QDateTime>
#include <cstdint>
#include <string_view>

#include "storage/LocalTime.h"

namespace reports {

struct StoredTime {
  int32_t julianDay = 0;
  int32_t msOfDay = 0;
  QDate Date() const { return QDate::fromJulianDay(julianDay); }
  QTime Time() const { return QTime::fromMSecsSinceStartOfDay(msOfDay); }
  // The stored wall time read through the repeated-hour rule of the storage layer.
  QDateTime Local() const { return storage::FromLocalText(Date(), Time()); }
};

// Accepts "yyyy-MM-dd HH:mm:ss", optionally followed by ".z" to ".zzz"; a "T" may stand for the
// blank. False for anything else.
bool ParseStoredTime(std::string_view s, StoredTime& out);

// Milliseconds since the epoch of local times, with the zone lookup cached per hour of a day
// (zone offsets change on whole hours in every zone this program meets; a daylight-saving hour
// is looked up per point).
class LocalMsecs {
 public:
  qint64 operator()(const StoredTime& t);

 private:
  int64_t key_ = -1;
  qint64 hourStart_ = 0;
  bool exact_ = false;
};

}  // namespace reports
