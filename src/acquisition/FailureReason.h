#pragma once
// Why a reading failed, in words for the grid, the status page, the log and the error mail.
// The stored records keep their status codes; the reason travels beside them.
#include <QString>

struct DeviceReading;

// The reason of a failed link or protocol result (a LinkResult code).
QString LinkFailureReason(int result);
// The reason of a reading: empty for a measurement; the link failure or the sensor error.
QString ReadingFailureReason(const DeviceReading& r);
