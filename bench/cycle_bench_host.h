#pragma once
// A window-less host for the acquisition benchmarks: evaluates readings at once and counts.
#include <atomic>
#include <mutex>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/Evaluation.h"
#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"

class BenchHost : public IAcquisitionHost {
 public:
  explicit BenchHost(std::vector<DeviceRecord> rows) { devices.Assign(std::move(rows)); }
  int DeviceRowCount() const override { return devices.RowCount(); }
  bool ShowStatus(int, const QString&) override { return true; }
  bool LoadDeviceParameters(int row, DeviceRecord& out) override {
    std::lock_guard<std::mutex> g(m);
    out = devices.Row(row);
    return true;
  }
  bool ApplyReading(int row, const QString& text, double v, const QDateTime& t) override {
    std::lock_guard<std::mutex> g(m);
    EvaluateReading(live, row, devices.Row(row), text, v, t);
    ++readings;
    if (text == QLatin1String("OK")) ++ok;
    return true;
  }
  bool TakeLastEvent(int row, TransitionRecord& out) override {
    std::lock_guard<std::mutex> g(m);
    out = {devices.Row(row)[kSensorId].toInt(), live.lastEvent.code, live.lastEvent.alarm,
           live.lastEvent.value, live.lastEvent.pending};
    return true;
  }
  bool TakeRowReading(int row, RowReading& out) override {
    std::lock_guard<std::mutex> g(m);
    out = {devices.Row(row)[kSensorId].toInt(), live.rowValue[size_t(row)],
           live.rowStatus[size_t(row)]};
    return true;
  }
  bool ClearLiveColumns() override { return true; }
  bool EndOfPass(const QDateTime&) override { return ++passes, true; }
  bool AfterSave(const QDateTime&) override { return ++saves, true; }

  DeviceTable devices;
  LiveTables live;
  std::mutex m;
  std::atomic<int> readings{0}, ok{0}, passes{0}, saves{0};
};

// A Modbus TCP temperature device of the simulator's map: register 0, "I", "0.0".
inline DeviceRecord BenchDevice(int i, const QString& host, int port, int unit, int reg) {
  DeviceRecord r;
  const char* values[kDeviceFieldCount] = {
      "",       "Ethernet", "Modbus TCP", "Temperature", "",  "I", "0.0", "°C", "30", "15", "0.5",
      "No use", "9600",     "NONE",       "8",           "1", "",  "",    "",   "",   "",   ""};
  for (int f = 0; f < kDeviceFieldCount; ++f) r[f] = QString::fromUtf8(values[f]);
  r[kName] = QStringLiteral("Device %1").arg(i);
  r[kRegister] = QString::number(reg);
  r[kIpAddress] = host;
  r[kTcpPort] = QString::number(port);
  r[kUnitId] = QString::number(unit);
  r[kSensorId] = QString::number(i);
  return r;
}
