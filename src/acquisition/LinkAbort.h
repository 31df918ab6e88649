#pragma once
// Lets any thread end the link operation of a worker at once. While set, link operations fail
// and a wait in progress (connect, write, read, pause) wakes up immediately.
// Platform part: on POSIX the wake-up is the read end of a pipe that holds one byte while set.
#include <atomic>
#include <mutex>

class LinkAbort {
 public:
  LinkAbort();
  ~LinkAbort();
  LinkAbort(const LinkAbort&) = delete;
  LinkAbort& operator=(const LinkAbort&) = delete;

  void Trigger();  // any thread
  void Clear();    // any thread
  bool IsSet() const { return set_.load(std::memory_order_acquire); }
  // A descriptor that polls readable while the abort is set; -1 if none could be made.
  int WakeHandle() const { return pipe_[0]; }
  // Sleeps up to ms; false (at once) when the abort is or becomes set.
  bool Sleep(int ms) const;

 private:
  std::atomic<bool> set_{false};
  std::mutex mutex_;  // keeps the pipe's byte in step with the flag
  int pipe_[2] = {-1, -1};
};
