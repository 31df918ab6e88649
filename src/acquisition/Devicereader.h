#pragma once
// The polling thread: one pass over the device list per reading interval. Idle (-1) until
// StartReading, running (0), stop requested (1).
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/DevicereaderLinks.h"
#include "acquisition/DevicereaderParams.h"
#include "acquisition/RecordStore.h"
#include "acquisition/ThreadState.h"
#include "acquisition/Tick.h"

namespace storage {
class Connection;
}

class TDeviceReader {
 public:
  // With the TModbus and TYdn worker threads and the monotonic tick.
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex);
  // With the given workers; a null tick means the monotonic one, a null store one of its own.
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                ProtocolWorkers workers, std::shared_ptr<TickSource> tick = nullptr,
                RecordStore* store = nullptr);
  ~TDeviceReader();  // terminates and joins
  TDeviceReader(const TDeviceReader&) = delete;
  TDeviceReader& operator=(const TDeviceReader&) = delete;

  void StartReading(int pauseIntervalSeconds, int commTimeoutSeconds);
  // Asks the loop to stop after the current device, which finishes its reading; what waits in
  // the record store is then written.
  void StopReading();
  void Terminate();  // asks the loop to end and aborts a link in progress; does not wait
  void Join();
  int ReadState() const { return state_.Load(); }

 private:
  struct StartRequest {
    bool pending = false;
    uint32_t tick = 0;
    uint32_t intervalMs = 0;
    int commTimeoutSeconds = 20;
  };

  void Execute();
  void RunningTurn();
  bool TakeStart();
  void ReadCurrentDevice();
  void ReadAndApply(const DeviceRecord& rec, const QDateTime& timestamp, uint64_t abortGeneration);
  DeviceReading ReadDevice(const DeviceRecord& rec);
  void LogTransition(const TransitionRecord& ev, const QDateTime& timestamp);
  void DrainAtStop();
  void AbortWorkers();
  void ResumeWorkersIfAborted();

  IAcquisitionHost& host_;
  QString dbPath_;
  std::mutex& acquisitionMutex_;
  ProtocolWorkers workers_;
  std::shared_ptr<TickSource> tick_;
  std::unique_ptr<RecordStore> ownStore_;
  RecordStore* store_;
  std::unique_ptr<storage::Connection> db_;  // "DBConnectionModbus", used by the thread only

  ThreadState state_;      // ReadState; its lock guards start_
  std::mutex abortMutex_;  // pairs each generation with its Abort or Resume calls
  std::atomic<uint64_t> abortGeneration_{0};
  uint64_t resumedGeneration_ = 0;
  StartRequest start_;

  // Owned by the thread.
  int currentIndex_ = 0;  // list position of the next device
  uint32_t cycleStart_ = 0;
  uint32_t cycleInterval_ = 10000;
  uint32_t lastTick_ = 0;
  bool cycleDone_ = false;
  int commTimeoutSeconds_ = 20;
  QDateTime lastTimestamp_;

  std::thread thread_;
};
