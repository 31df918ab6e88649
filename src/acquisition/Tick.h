#pragma once
// The 32-bit millisecond tick that paces the polling passes and the periodic saves, and the
// schedule arithmetic on it. Differences are taken in unsigned 32-bit arithmetic, so the
// wrap-around of the counter every 49.7 days does not stall a schedule.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class TickSource {
 public:
  virtual ~TickSource() = default;
  virtual uint32_t Now() = 0;
  // Blocks on cv (lk held) until wake() holds or about ms ticks have passed.
  virtual void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
                    const std::function<bool()>& wake) = 0;
};

// Milliseconds of the monotonic clock, truncated to 32 bits.
class MonotonicTick : public TickSource {
 public:
  uint32_t Now() override;
  void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
            const std::function<bool()>& wake) override;
};

// A tick that moves only when told to; waiting on it looks again every real millisecond. With
// jumpOnWait a wait moves the tick on by the time asked for, so schedules run at full speed.
class ManualTick : public TickSource {
 public:
  explicit ManualTick(uint32_t start = 0, bool jumpOnWait = false)
      : now_(start), jumpOnWait_(jumpOnWait) {}
  uint32_t Now() override { return now_.load(); }
  void Set(uint32_t t) { now_.store(t); }
  void Advance(uint32_t ms) { now_.fetch_add(ms); }
  void Wait(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint32_t ms,
            const std::function<bool()>& wake) override;

 private:
  std::atomic<uint32_t> now_;
  const bool jumpOnWait_;
};

// True when more than one interval has passed since start (strictly more). The polling pass
// then moves start on by whole intervals: missed slots are skipped, not caught up.
bool PassDue(uint32_t& start, uint32_t interval, uint32_t tick);
// The periodic save moves start on by one interval only: after a stall the following turns
// save again until the schedule has caught up.
bool SaveDue(uint32_t& start, uint32_t interval, uint32_t tick);
// Ticks still to wait until the schedule is due (at least 1).
uint32_t TicksUntilDue(uint32_t start, uint32_t interval, uint32_t tick);
