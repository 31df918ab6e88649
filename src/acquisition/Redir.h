#pragma once
// The redirection thread: periodic records every save interval and redirect frames to remote
// displays. Idle (-1) until StartRedirect, running (0), stop requested (1).
#include <QString>
#include <atomic>
#include <mutex>
#include <thread>

#include "acquisition/AcquisitionHost.h"
#include "acquisition/Redirparams.h"

class TRedirect {
 public:
  TRedirect(IAcquisitionHost& host, QString dbPath);
  ~TRedirect();  // terminates and joins

  void StartRedirect(int saveIntervalSeconds);
  void StopRedirect();
  void EnqueueRedirect(const TRedirParams& p);
  void Terminate();  // asks the loop to end; does not wait
  void Join();
  int State() const { return state_.load(std::memory_order_acquire); }
  // The global acquisition mutex shared with the polling thread.
  std::mutex& AcquisitionMutex() { return acquisitionMutex_; }

 private:
  void Execute();

  IAcquisitionHost& host_;
  QString dbPath_;
  std::mutex acquisitionMutex_;
  std::atomic<int> state_{-1};
  std::atomic<bool> terminated_{false};
  std::thread thread_;
};
