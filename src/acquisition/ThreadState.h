#pragma once
// The state word of an acquisition thread (-1 idle, 0 running, 1 stop requested) and its
// terminate flag. The thread blocks on them while idle and between slots instead of polling.
#include <QDateTime>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "acquisition/Tick.h"

class ThreadState {
 public:
  int Load() const { return state_.load(std::memory_order_acquire); }
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }

  // Sets the state and, under the same lock, runs alsoUnderLock (e.g. to record a start
  // request); then wakes the thread.
  template <class F>
  void Set(int state, F&& alsoUnderLock) {
    {
      std::lock_guard<std::mutex> g(mutex_);
      alsoUnderLock();
      state_.store(state, std::memory_order_release);
    }
    changed_.notify_all();
  }
  void Set(int state) {
    Set(state, [] {});
  }
  void Terminate();
  // Stop requested becomes idle, unless a Start came in between.
  void FinishStop();
  // One turn of a thread's loop: on a stop request runs onStop and goes idle; while idle
  // blocks until the state changes; while running runs one turn of the work.
  template <class OnStop, class Running>
  void Turn(OnStop&& onStop, Running&& running) {
    const int state = Load();
    if (state == 1) {
      onStop();
      FinishStop();
    } else if (state == -1) {
      WaitWhileIdle();
    } else {
      running();
    }
  }
  void WaitWhileIdle();
  // Sleeps up to ms ticks; wakes early when the state changes, on termination, or when
  // wake() holds (called with the lock held).
  template <class Pred>
  void WaitTicks(TickSource& tick, uint32_t ms, Pred wake) {
    std::unique_lock<std::mutex> lk(mutex_);
    tick.Wait(lk, changed_, ms, [&] { return Terminated() || Load() != 0 || wake(); });
  }
  template <class Pred>
  void WaitTicks(std::unique_lock<std::mutex>& lk, TickSource& tick, uint32_t ms, Pred wake) {
    tick.Wait(lk, changed_, ms, [&] { return Terminated() || Load() != 0 || wake(); });
  }
  // Guards what the Set callers record under the lock.
  std::mutex& Mutex() { return mutex_; }
  // Wakes every thread that waits on the state (also for changes of what the lock guards).
  void NotifyAll() { changed_.notify_all(); }
  // Blocks (lk on Mutex() held) until terminated or wake() holds.
  template <class Pred>
  void Await(std::unique_lock<std::mutex>& lk, Pred wake) {
    changed_.wait(lk, [&] { return Terminated() || wake(); });
  }

 private:
  std::atomic<int> state_{-1};
  std::atomic<bool> terminated_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

// The current local time with the milliseconds set to zero, as readings and records carry it.
QDateTime CurrentSecond();
