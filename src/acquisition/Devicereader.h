#pragma once
// The polling thread: one pass over the device list per reading interval. Idle (-1) until
// StartReading, running (0), stop requested (1).
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

#include "acquisition/AcquisitionHost.h"

class TDeviceReader {
 public:
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex);
  ~TDeviceReader();  // terminates and joins

  void StartReading(int pauseIntervalSeconds, int commTimeoutSeconds);
  void StopReading();
  void Terminate();  // asks the loop to end and aborts a link in progress; does not wait
  void Join();
  int ReadState() const { return readState_.load(std::memory_order_acquire); }

 private:
  void Execute();

  IAcquisitionHost& host_;
  QString dbPath_;
  std::mutex& acquisitionMutex_;
  std::atomic<int> readState_{-1};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};
