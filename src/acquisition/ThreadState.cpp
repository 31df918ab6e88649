#include "acquisition/ThreadState.h"

void ThreadState::Terminate() {
  {
    std::lock_guard<std::mutex> g(mutex_);
    terminated_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void ThreadState::FinishStop() {
  int expected = 1;
  state_.compare_exchange_strong(expected, -1);
}

void ThreadState::WaitWhileIdle() {
  std::unique_lock<std::mutex> lk(mutex_);
  changed_.wait(lk, [&] { return Terminated() || Load() != -1; });
}

QDateTime CurrentSecond() {
  // Cut on the instant, not the wall time: setting the wall time again would lose which run of
  // a repeated hour the moment is in.
  const qint64 ms = QDateTime::currentMSecsSinceEpoch();
  return QDateTime::fromMSecsSinceEpoch(ms - ms % 1000);
}
