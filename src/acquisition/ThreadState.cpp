#include "acquisition/ThreadState.h"

#include <cstdlib>
#include <string>
#include <string_view>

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
  const qint64 second = ms - ms % 1000;
  // Made once a second per thread (and again when TZ changes): every local time made afresh
  // looks at the zone file again, a cost on every reading.
  thread_local qint64 cachedSecond = -1;
  thread_local std::string cachedZone;
  thread_local QDateTime cached;
  const char* zone = std::getenv("TZ");
  // No zone name holds a line break: it stands for TZ unset.
  const std::string_view zoneNow = zone ? std::string_view(zone) : std::string_view("\n");
  if (second != cachedSecond || zoneNow != cachedZone) {
    cached = QDateTime::fromMSecsSinceEpoch(second);
    cachedSecond = second;
    cachedZone = zoneNow;
  }
  return cached;
}
