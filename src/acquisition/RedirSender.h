#pragma once
// Sends queued redirect records, one TCP connection per frame, on a thread of its own, so a
// target that does not answer never holds up the periodic records. The queue is bounded: when
// it is full the oldest record is dropped and counted.
#include <QThread>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "acquisition/Redirparams.h"

class RedirSender {
 public:
  struct Options {
    int connectTimeoutMs = 2000;  // connect and write of one frame
    size_t maxQueued = 1000;
  };
  struct Counters {
    uint64_t sent = 0;
    uint64_t failed = 0;   // target unreachable, refused or reset
    uint64_t dropped = 0;  // pushed out of a full queue
  };

  RedirSender();
  explicit RedirSender(Options options);
  ~RedirSender();  // ends the thread; records still queued are discarded
  RedirSender(const RedirSender&) = delete;
  RedirSender& operator=(const RedirSender&) = delete;

  // Any thread. Each record is an independent copy.
  void Enqueue(const TRedirParams& p);
  // Any thread: records go out only while running; a frame in progress finishes.
  void SetRunning(bool running);
  void Shutdown();  // ends the thread at once, aborting a connection in progress
  Counters Totals() const;
  size_t Queued() const;

 private:
  class Worker;
  friend class Worker;
  bool TakeNext(TRedirParams& out);
  void Count(bool ok);
  void Kick();

  Options options_;
  mutable std::mutex m_;
  std::deque<TRedirParams> queue_;
  Counters counters_;
  std::atomic<bool> running_{false};
  QThread thread_;
  Worker* worker_ = nullptr;
};
