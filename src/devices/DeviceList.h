#pragma once
// Loading and storing the device list, and the checks that must pass before communication starts.
#include <vector>

#include "devices/DeviceRecord.h"
#include "storage/Database.h"

namespace devicelist {

// All devices in list order (by units, then name). A database error ends the load; the rows read
// so far are returned.
std::vector<DeviceRecord> Load(storage::Connection& db);

// Each returns the database's error text, or an empty text on success.
QString Insert(storage::Connection& db, const DeviceRecord& r);
QString Update(storage::Connection& db, const DeviceRecord& r, long long id);
// Removes the device's records, its notification links and the device itself; each statement
// runs on its own, a failure in one does not stop the next.
void Remove(storage::Connection& db, const QString& idText);

// The user-facing text for a refused unique key, or empty when err is no such refusal.
QString UniqueViolationText(const QString& err);

// The most devices a list may hold.
inline constexpr int kMaxDevices = 254;
// The shortest reading interval in seconds for a list of this many devices (half of one more
// than their number, rounded down: 3 devices need 2 s, 254 devices 127 s).
int MinimumPauseInterval(int devices);

// Start checks in their order; returns the first failing message or an empty text.
QString StartCheck(int rowCount, int pauseInterval, int saveInterval);

}  // namespace devicelist
