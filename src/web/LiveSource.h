#pragma once
// Where the web server reads the live values and the logger's state from: the logger's core in
// the programs, a fixed table in tests. Called from the server's request threads, several at
// once and without the request lock: an implementation guards its own state.
#include <QDateTime>
#include <mutex>
#include <vector>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "web/WebMetrics.h"

namespace web {

// The live values and alarm states in device list order. Entry 0 stands for the list's header
// row and stays 0, so entry i is the i-th device.
struct LiveValues {
  std::vector<double> values{0.0};
  std::vector<int> states{0};
};

// One device in the status document: its last reading's status and why it failed.
struct DeviceStatus {
  int sensorId = 0;
  QString name;
  QString status;  // "OK", "Error", "Sensor ?", ...; empty before the first reading
  QString reason;  // why the last reading failed, in words; empty after a measurement
};

// Whether communication runs, its reading interval and the time of the last completed pass.
struct LoggerStatus {
  bool running = false;
  int pauseIntervalSeconds = 10;
  QDateTime lastPass;                 // invalid before the first pass
  QString reason;                     // why logging is off when it should run; empty otherwise
  std::vector<DeviceStatus> devices;  // in device list order
};

class LiveSource {
 public:
  virtual ~LiveSource() = default;
  virtual LiveValues Values() const = 0;
  virtual LoggerStatus Status() const { return {}; }
  virtual LoggerMetrics Metrics() const { return {}; }
};

// Live values kept in row tables beside a device table (tests and benchmarks).
class TableLiveSource : public LiveSource {
 public:
  TableLiveSource(const LiveTables& live, const DeviceTable& devices)
      : live_(live), devices_(devices) {}
  LiveValues Values() const override {
    std::array<double, kLiveRows> values{};
    std::array<int, kLiveRows> states{};
    live_.Snapshot(values, states);
    const size_t rows = size_t(std::clamp(devices_.RowCount(), 1, kLiveRows));
    LiveValues v;
    v.values.assign(values.begin(), values.begin() + long(rows));
    v.states.assign(states.begin(), states.begin() + long(rows));
    return v;
  }

 private:
  const LiveTables& live_;
  const DeviceTable& devices_;
};

}  // namespace web
