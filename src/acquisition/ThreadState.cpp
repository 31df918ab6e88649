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
  QDateTime t = QDateTime::currentDateTime();
  const QTime tm = t.time();
  t.setTime(QTime(tm.hour(), tm.minute(), tm.second()));
  return t;
}
