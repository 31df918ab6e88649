#pragma once
// The figures of a report for a period and a set of devices: minimum, maximum and mean of the
// periodic readings, time in alarm, every excursion, data completeness and, for temperatures,
// the mean kinetic temperature. Plain logic: Summarize works on readings given as arguments,
// LoadReport reads them from the database.
#include <QDateTime>
#include <QString>
#include <optional>
#include <vector>

#include "storage/Database.h"

namespace reports::report {

// One stored record of a device, placed on the time line (milliseconds since the epoch).
struct Reading {
  qint64 ms = 0;
  double value = 0;
  int status = 0;  // the record codes of measured_data
  long long recordId = 0;
};

// Who answered an alarm's record, when, and what they wrote.
struct Acknowledgement {
  QString actor;
  QDateTime at;
  QString comment;
};

struct Excursion {
  enum class Kind { kLow, kHigh };
  Kind kind = Kind::kHigh;
  qint64 startMs = 0;  // the period's start when the alarm began before it
  qint64 endMs = 0;    // the period's end when the alarm lasts beyond it
  bool beganBefore = false;
  bool lastsBeyond = false;
  double peak = 0;              // the highest (high) or lowest (low) value seen in it
  long long beginRecordId = 0;  // the record that began it; 0 when it began before the period
  std::optional<Acknowledgement> ack;
};

struct DeviceSummary {
  long long id = 0;
  QString name, units, measurementType;
  std::optional<double> alarmLow, alarmHigh;  // the device's limits, when they read as numbers
  int readings = 0;  // periodic readings with a value (status 0, 1, 2) in the period
  double min = 0, max = 0, mean = 0;  // of those readings; meaningless when readings is 0
  std::optional<double> mkt;          // temperatures only, in the device's units
  qint64 alarmMs = 0;
  std::vector<Excursion> excursions;
  long long expected = 0;       // periodic saves the save interval promises in the period
  double completeness = 0;      // share of them present with a value, 0 to 1
  std::vector<Reading> points;  // the periodic readings with a value, in time order (the chart)
};

struct Report {
  QDateTime from, to;  // the period [from, to)
  int saveInterval = 0;
  std::vector<DeviceSummary> devices;
};

// The figures of one device's readings (any order) in the period [fromMs, toMs). Readings
// outside the period are ignored. mkt is left empty; see ApplyMkt.
DeviceSummary Summarize(std::vector<Reading> readings, qint64 fromMs, qint64 toMs,
                        int saveIntervalSeconds);

// Sets the mean kinetic temperature of a temperature device from its periodic readings
// (°C, or °F converted for the formula and back).
void ApplyMkt(DeviceSummary& d, const std::vector<Reading>& readings, qint64 fromMs, qint64 toMs);

// Acknowledgements of alarm records, by record id. Reads the table alarm_ack (record_id,
// actor, dt, comment) and gives nothing while the database has no such table.
std::optional<Acknowledgement> FindAcknowledgement(storage::Connection& db, long long recordId);

// Reads the devices (all when ids is empty) and their records; throws storage::DbError.
Report LoadReport(storage::Connection& db, const QDateTime& from, const QDateTime& to,
                  const std::vector<long long>& ids, int saveIntervalSeconds);

}  // namespace reports::report
