/*
 * BenchHost stands in for the windowed host: DeviceAt serves rows from a DeviceTable, ApplyReading
 * evaluates each reading at once against a per-sensor alarm state, and TakeSaveRows hands those
 * states to the periodic save. One mutex guards the table and the state map across calls made by
 * the acquisition code, while the atomic counters can be read by the benchmark without taking it.
 * BenchDevice builds the Modbus TCP rows the benchmarks pass to the constructor.
 */
#pragma once
// A window-less host for the acquisition benchmarks: evaluates readings at once and counts.
#include <atomic>
#include <map>
#include <mutex>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/Evaluation.h"
#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"

class BenchHost : public IAcquisitionHost {
 public:
  explicit BenchHost(std::vector<DeviceRecord> rows) { devices.Assign(std::move(rows)); }
  int DeviceCount() const override { return devices.DeviceCount(); }
  bool DeviceAt(int index, DeviceRecord& out) override {
    std::lock_guard<std::mutex> g(m);
    // Device index i maps to table row i + 1, so index 0 reads row 1; an index past the table
    // returns false and leaves out untouched.
    if (!devices.HasRow(index + 1)) return false;
    out = devices.Row(index + 1);
    return true;
  }
  void ShowStatus(const DeviceRecord&, const QString&) override {}
  bool ApplyReading(const DeviceRecord& rec, const Reading& r, const QDateTime& t,
                    TransitionRecord& tr) override {
    std::lock_guard<std::mutex> g(m);
    // operator[] inserts a default state the first time a sensor id is seen, so each device's
    // first reading is evaluated from that default.
    DeviceAlarmState& st = states[rec[kSensorId].toInt()];
    const EvaluationResult res = EvaluateReading(st, rec, r, t);
    tr = {rec[kSensorId].toInt(), res.transition.code, res.transition.alarm,
          res.transition.value, res.pending};
    ++readings;
    // Only a status text of exactly "OK" counts here; the poll benchmark prints ok beside readings
    // as "x of y OK".
    if (r.statusText == QLatin1String("OK")) ++ok;
    return true;
  }
  std::vector<RowReading> TakeSaveRows() override {
    std::lock_guard<std::mutex> g(m);
    std::vector<RowReading> rows;
    // Rows run from 1 while below RowCount, the same offset DeviceAt uses; a device never read yet
    // gets a default state inserted here by operator[].
    for (int row = 1; row < devices.RowCount(); ++row) {
      const int id = devices.Row(row)[kSensorId].toInt();
      const DeviceAlarmState& st = states[id];
      rows.push_back({id, st.value, st.state});
    }
    return rows;
  }
  void ClearLiveColumns() override {}
  void EndOfPass(const QDateTime&) override { ++passes; }
  void AfterSave(const QDateTime&) override { ++saves; }

  DeviceTable devices;
  std::map<int, DeviceAlarmState> states;
  std::mutex m;
  std::atomic<int> readings{0}, ok{0}, passes{0}, saves{0};
};

// A Modbus TCP temperature device of the simulator's map: register 0, "I", "0.0".
inline DeviceRecord BenchDevice(int i, const QString& host, int port, int unit, int reg) {
  DeviceRecord r;
  const char* values[kDeviceFieldCount] = {
      "",       "Ethernet", "Modbus TCP", "Temperature", "",  "I", "0.0", "°C", "30", "15", "0.5",
      "No use", "9600",     "NONE",       "8",           "1", "",  "",    "",   "",   "",   ""};
  // Every field first takes the template value; the per-device name, register, address, port, unit
  // and sensor id below overwrite theirs.
  for (int f = 0; f < kDeviceFieldCount; ++f) r[f] = QString::fromUtf8(values[f]);
  r[kName] = QStringLiteral("Device %1").arg(i);
  r[kRegister] = QString::number(reg);
  r[kIpAddress] = host;
  r[kTcpPort] = QString::number(port);
  r[kUnitId] = QString::number(unit);
  r[kSensorId] = QString::number(i);
  return r;
}
