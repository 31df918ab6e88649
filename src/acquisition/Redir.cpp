#include "acquisition/Redir.h"

#include <algorithm>
#include <chrono>

#include "acquisition/RedirSave.h"
#include "storage/Database.h"

namespace {

QDateTime CurrentSecond() {
  QDateTime t = QDateTime::currentDateTime();
  const QTime tm = t.time();
  t.setTime(QTime(tm.hour(), tm.minute(), tm.second()));
  return t;
}

}  // namespace

TRedirect::TRedirect(IAcquisitionHost& host, QString dbPath)
    : TRedirect(host, std::move(dbPath), RedirectOptions{}) {}

TRedirect::TRedirect(IAcquisitionHost& host, QString dbPath, RedirectOptions options)
    : host_(host),
      dbPath_(std::move(dbPath)),
      tick_(options.tick ? std::move(options.tick) : std::make_shared<MonotonicTick>()),
      sender_(options.sender) {
  thread_ = std::thread([this] { Execute(); });
}

TRedirect::~TRedirect() {
  Terminate();
  Join();
}

void TRedirect::StartRedirect(int saveIntervalSeconds) {
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    start_ = {true, tick_->Now(), uint32_t(std::max(saveIntervalSeconds, 1)) * 1000u};
    state_.store(0, std::memory_order_release);
  }
  stateChanged_.notify_all();
  sender_.SetRunning(true);
}

void TRedirect::StopRedirect() {
  sender_.SetRunning(false);  // queued records wait for the next start
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    state_.store(1, std::memory_order_release);
  }
  stateChanged_.notify_all();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TRedirect::EnqueueRedirect(const TRedirParams& p) {
  sender_.Enqueue(p);
}

void TRedirect::Terminate() {
  sender_.SetRunning(false);
  {
    std::lock_guard<std::mutex> g(stateMutex_);
    terminated_.store(true, std::memory_order_release);
  }
  stateChanged_.notify_all();
}

void TRedirect::Join() {
  if (thread_.joinable()) thread_.join();
  sender_.Shutdown();
}

void TRedirect::Execute() {
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("DBConnectionRedir"), dbPath_);
  } catch (const storage::DbError&) {
    db_.reset();  // no periodic records without the database; the thread stays responsive
  }
  while (!Terminated()) {
    const int state = state_.load(std::memory_order_acquire);
    if (state == 1) {
      int expected = 1;  // a Start in between wins
      state_.compare_exchange_strong(expected, -1);
    } else if (state == -1) {
      WaitWhileIdle();
    } else {
      RunningTurn();
    }
  }
  db_.reset();
}

void TRedirect::WaitWhileIdle() {
  std::unique_lock<std::mutex> lk(stateMutex_);
  stateChanged_.wait(lk, [&] { return Terminated() || state_.load() != -1; });
}

void TRedirect::WaitTicks(uint32_t ms) {
  std::unique_lock<std::mutex> lk(stateMutex_);
  tick_->Wait(lk, stateChanged_, ms,
              [&] { return Terminated() || state_.load() != 0 || start_.pending; });
}

void TRedirect::TakeStart() {
  std::lock_guard<std::mutex> g(stateMutex_);
  if (!start_.pending) return;
  start_.pending = false;
  saveStart_ = lastTick_ = start_.tick;
  savePeriod_ = start_.periodMs;
}

// One save per turn at most: after a stall the next turns catch the schedule up.
void TRedirect::RunningTurn() {
  TakeStart();
  lastTick_ = tick_->Now();
  if (!SaveDue(saveStart_, savePeriod_, lastTick_)) {
    WaitTicks(TicksUntilDue(saveStart_, savePeriod_, lastTick_));
    return;
  }
  QDateTime saveTime;
  {
    std::lock_guard<std::mutex> g(acquisitionMutex_);
    saveTime = CurrentSecond();
    if (db_) SavePeriodicRecords(*db_, host_, saveTime);
  }
  host_.AfterSave(saveTime);
}
