/*
 * Tick sources and schedule arithmetic. MonotonicTick reads the steady clock, while ManualTick
 * moves only when set, advanced or, with jumpOnWait, waited on. The due functions compare a start
 * tick with the current one through wrapping 32-bit differences.
 */
#include "acquisition/Tick.h"

#include <chrono>

uint32_t MonotonicTick::Now() {
  using namespace std::chrono;
  return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void MonotonicTick::Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
                         const std::function<bool()>& wake) {
  cv.wait_for(lk, std::chrono::milliseconds(ms), wake);
}

void ManualTick::Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
                      const std::function<bool()>& wake) {
  // Waits at most one real millisecond; when wake held, it returns without moving the tick.
  if (cv.wait_for(lk, std::chrono::milliseconds(1), wake)) return;
  if (jumpOnWait_) now_.fetch_add(ms);
}

bool PassDue(uint32_t& start, uint32_t interval, uint32_t tick) {
  // An interval of 0 counts as 1, which keeps the division defined.
  if (interval == 0) interval = 1;
  const uint32_t elapsed = tick - start;
  if (elapsed <= interval) return false;
  // Example: start 0, interval 100, tick 350 gives elapsed 350, and start becomes 300, so the next
  // pass is due after tick 400.
  start += interval * (elapsed / interval);
  return true;
}

bool SaveDue(uint32_t& start, uint32_t interval, uint32_t tick) {
  if (interval == 0) interval = 1;
  if (uint32_t(tick - start) <= interval) return false;
  start += interval;
  return true;
}

uint32_t TicksUntilDue(uint32_t start, uint32_t interval, uint32_t tick) {
  const uint32_t elapsed = tick - start;
  // Due only once elapsed exceeds interval, hence the +1: start 0, interval 100, tick 40 gives 61,
  // and at tick 101 PassDue holds.
  return elapsed <= interval ? interval - elapsed + 1 : 1;
}
