#pragma once
// The polling threads. Devices are grouped by link (serial port, TCP endpoint); the links are
// read side by side, each link's devices in turn, each link keeping its own pass at the pause
// interval. The program reads every TCP endpoint in one event-driven engine thread and each
// serial line in a lane of its own (a thread with blocking protocol workers, at most
// kDefaultLanes); without the engine a fixed pool of lanes reads every link. The reader's own
// thread paces the lanes' passes, stops and drains. A reading is applied to the core by the
// thread that finished it, under the acquisition mutex.
// Idle (-1) until StartReading, running (0), stop requested (1).
#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/DevicereaderLinks.h"
#include "acquisition/DevicereaderParams.h"
#include "acquisition/LinkSchedule.h"
#include "acquisition/RecordStore.h"
#include "acquisition/TcpEngine.h"
#include "acquisition/ThreadState.h"
#include "acquisition/Tick.h"

namespace storage {
class Connection;
}

// Makes the protocol workers of one lane.
using WorkerFactory = std::function<ProtocolWorkers()>;

class TDeviceReader {
 public:
  // Lanes that read links at once: the thread count does not grow with the links.
  static constexpr int kDefaultLanes = 8;
  static constexpr int kDefaultBackoffMaxSeconds = 60;

  // With kDefaultLanes lanes of the program's protocol workers and the monotonic tick.
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex);
  // One lane with the given workers; a null tick means the monotonic one, a null store one of
  // its own.
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                ProtocolWorkers workers, std::shared_ptr<TickSource> tick = nullptr,
                RecordStore* store = nullptr);
  // lanes lanes, each with workers of its own. With tcpEngine the devices behind TCP endpoints
  // are read by the event-driven engine on a thread of its own, the lanes read the serial lines.
  TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                const WorkerFactory& workers, int lanes, std::shared_ptr<TickSource> tick = nullptr,
                RecordStore* store = nullptr, bool tcpEngine = false);
  ~TDeviceReader();  // terminates and joins
  TDeviceReader(const TDeviceReader&) = delete;
  TDeviceReader& operator=(const TDeviceReader&) = delete;

  // backoffMaxSeconds: the longest period of a device that does not answer.
  // keepOpen: link keys ("tcp host:port", or "*" for all) of the Modbus TCP endpoints whose
  // connection stays open across readings.
  void StartReading(int pauseIntervalSeconds, int commTimeoutSeconds,
                    int backoffMaxSeconds = kDefaultBackoffMaxSeconds,
                    const QStringList& keepOpen = {});
  // Asks the lanes to stop after their current devices, which finish their readings; what
  // waits in the record store is then written.
  void StopReading();
  void Terminate();  // asks the threads to end and aborts links in progress; does not wait
  void Join();
  int ReadState() const { return state_.Load(); }
  bool HasTcpEngine() const { return engine_ != nullptr; }

 private:
  struct StartRequest {
    bool pending = false;
    uint32_t tick = 0;
    uint32_t intervalMs = 0;
    int commTimeoutSeconds = 20;
    uint32_t backoffMaxMs = 60000;
    QStringList keepOpen;
  };
  struct Lane {
    ProtocolWorkers workers;
    uint64_t resumedGeneration = 0;
    std::thread thread;
  };

  void Execute();
  void RunningTurn();
  void TakeStart();  // state lock held
  void WaitUntilIdleLanes();
  void RunLane(Lane& lane);
  bool NextJob(std::unique_lock<std::mutex>& lk, LinkJob& job, QDateTime& roundEnd);
  void RefreshList(uint32_t now);  // state lock held
  void AddLanes();                 // state lock held
  void ReadJob(Lane& lane, const LinkJob& job);
  bool ReadAndApply(Lane& lane, const DeviceRecord& rec, const QDateTime& timestamp,
                    uint64_t abortGeneration, bool& counted);
  bool Apply(const DeviceRecord& rec, const DeviceReading& r, const QDateTime& timestamp,
             uint64_t abortGeneration, bool& counted);
  DeviceReading ReadDevice(Lane& lane, const DeviceRecord& rec);
  void LogTransition(const TransitionRecord& ev, const QDateTime& timestamp);
  void DrainAtStop();
  void AbortWorkers();
  void ResumeIfAborted(Lane& lane);
  void Changed();      // state lock held: wakes the others
  void NudgeEngine();  // the engine looks at the schedule at once

  // The TCP engine's thread (DevicereaderTcp.cpp).
  struct EngineJob {
    LinkJob job;
    DeviceRecord rec;
    QDateTime timestamp;
    uint64_t generation = 0;
  };
  void RunEngine();
  int TakeEngineJobs(std::vector<LinkJob>& jobs, QDateTime& roundEnd);  // state lock held
  // Both give, when the reading ended, the ticks until its link has a device to be taken (see
  // LinkSchedule::Finish); kNoPass while it is in progress.
  uint32_t StartEngineJob(const LinkJob& job, std::map<uint64_t, EngineJob>& inFlight,
                          uint64_t& nextTag);
  uint32_t FinishEngineReading(const EngineJob& e, const DeviceReading& r, QDateTime& roundEnd);
  void EndOfPassIf(const QDateTime& roundEnd);

  IAcquisitionHost& host_;
  QString dbPath_;
  std::mutex& acquisitionMutex_;
  std::shared_ptr<TickSource> tick_;
  std::unique_ptr<RecordStore> ownStore_;
  RecordStore* store_;
  std::unique_ptr<storage::Connection> db_;  // written under the acquisition mutex only

  ThreadState state_;      // ReadState; its lock guards start_, schedule_ and changes_
  std::mutex abortMutex_;  // pairs each generation with its Abort or Resume calls
  std::atomic<uint64_t> abortGeneration_{0};
  std::mutex endOfPassMutex_;  // one EndOfPass at a time, in order
  StartRequest start_;
  LinkSchedule schedule_;
  uint64_t changes_ = 0;
  std::atomic<int> commTimeoutSeconds_{20};
  int maxSuspects_ = 1;
  int maxLanes_ = 1;
  WorkerFactory factory_;  // lanes made as serial lines come (with the engine)
  QStringList keepOpen_;   // of the run; state lock

  std::vector<std::unique_ptr<Lane>> lanes_;
  LinkKinds laneKinds_ = LinkKinds::All;
  std::unique_ptr<TcpEngine> engine_;
  std::atomic<bool> engineNudged_{false};  // a start, stop or end for the engine to look at
  std::thread engineThread_;
  std::thread thread_;
};
