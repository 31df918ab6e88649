#pragma once
// The live tables of the device list, indexed by device row (row 0 unused): the latest value,
// alarm state and event code per row, and the latest transition. Written on the UI thread; the
// web server copies values and states from its own threads under the short lock.
#include <array>
#include <mutex>

inline constexpr int kLiveRows = 256;

// Reading sentinels
inline constexpr double kCommError = -100.0;
inline constexpr double kSensorError = -101.0;
inline constexpr double kSensorCommError = -104.0;

struct LastEventRecord {
  int code = 0;
  int alarm = 0;
  double value = 0.0;
  bool pending = false;
};

struct LiveTables {
  std::array<double, kLiveRows> rowValue{};
  std::array<int, kLiveRows> rowStatus{};
  std::array<int, kLiveRows> rowEvent{};
  LastEventRecord lastEvent;
  // Held while rowValue/rowStatus change and while a snapshot copies them.
  mutable std::mutex snapshotLock;

  void Snapshot(std::array<double, kLiveRows>& values, std::array<int, kLiveRows>& states) const {
    std::lock_guard<std::mutex> g(snapshotLock);
    values = rowValue;
    states = rowStatus;
  }
};
