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
// The link a device is read over: "serial <port>" or "tcp <host>:<port>". The devices of one
// link are read in turn; links are read side by side.
QString LinkKeyOf(const DeviceRecord& rec);
// What one reading of an answering device takes on its link, in ms: request and answer at the
// line's speed and the device's turnaround (a TCP endpoint may be a gateway to such a line).
int HealthyReadingMs(const DeviceRecord& rec);
// The shortest reading interval in seconds that the busiest link keeps with answering devices
// (at least 1 s); busiest names that link.
int MinimumPauseInterval(const std::vector<DeviceRecord>& devices, QString* busiest = nullptr);
int MinimumPauseInterval(int devices);  // that many devices behind one endpoint

// Start checks in their order; returns the first failing message or an empty text.
QString StartCheck(const std::vector<DeviceRecord>& devices, int pauseInterval, int saveInterval);
// The same for rowCount - 1 devices behind one endpoint.
QString StartCheck(int rowCount, int pauseInterval, int saveInterval);

}  // namespace devicelist
