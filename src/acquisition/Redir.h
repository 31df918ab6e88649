#pragma once
// The redirection thread: periodic records every save interval and redirect frames to remote
// displays. Idle (-1) until StartRedirect, running (0), stop requested (1). Frames go out on a
// sender thread of their own, so a dead target never delays a save.
#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/RecordStore.h"
#include "acquisition/RedirSender.h"
#include "acquisition/Redirparams.h"
#include "acquisition/ThreadState.h"
#include "acquisition/Tick.h"

namespace storage {
class Connection;
}

struct RedirectOptions {
  std::shared_ptr<TickSource> tick;  // null: the monotonic tick
  RedirSender::Options sender;
  RecordStore* store = nullptr;  // null: one of its own
};

class TRedirect {
 public:
  TRedirect(IAcquisitionHost& host, QString dbPath);
  TRedirect(IAcquisitionHost& host, QString dbPath, RedirectOptions options);
  ~TRedirect();  // terminates and joins
  TRedirect(const TRedirect&) = delete;
  TRedirect& operator=(const TRedirect&) = delete;

  void StartRedirect(int saveIntervalSeconds);
  void StopRedirect();
  void EnqueueRedirect(const TRedirParams& p);
  void Terminate();  // asks the loop to end; does not wait
  void Join();       // also ends the sender thread
  int State() const { return state_.Load(); }
  // The global acquisition mutex shared with the polling thread.
  std::mutex& AcquisitionMutex() { return acquisitionMutex_; }
  RedirSender::Counters FrameTotals() const { return sender_.Totals(); }

 private:
  struct StartRequest {
    bool pending = false;
    uint32_t tick = 0;
    uint32_t periodMs = 0;
  };

  void Execute();
  void RunningTurn();
  void TakeStart();

  IAcquisitionHost& host_;
  QString dbPath_;
  std::shared_ptr<TickSource> tick_;
  std::mutex acquisitionMutex_;
  std::unique_ptr<RecordStore> ownStore_;
  RecordStore* store_;
  RedirSender sender_;
  std::unique_ptr<storage::Connection> db_;  // "DBConnectionRedir", used by the thread only

  ThreadState state_;  // its lock guards start_
  StartRequest start_;

  // Owned by the thread.
  uint32_t saveStart_ = 0;
  uint32_t savePeriod_ = 30000;
  uint32_t lastTick_ = 0;

  std::thread thread_;
};
