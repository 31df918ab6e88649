/*
 * The constructor starts a thread that runs Execute. That thread opens its own connection and
 * turns ThreadState until it is terminated, calling RunningTurn while running. StartRedirect posts
 * a start request under the state lock, and the thread adopts it in TakeStart. Each turn either
 * waits until the next save is due or stores one periodic record per host row through the
 * RecordStore, then reports the save time to the host. Redirect frames go to the separate sender.
 */
#include "acquisition/Redir.h"

#include <algorithm>
#include <chrono>

#include "storage/Database.h"

TRedirect::TRedirect(IAcquisitionHost& host, QString dbPath)
    : TRedirect(host, std::move(dbPath), RedirectOptions{}) {}

TRedirect::TRedirect(IAcquisitionHost& host, QString dbPath, RedirectOptions options)
    : host_(host),
      dbPath_(std::move(dbPath)),
      tick_(options.tick ? std::move(options.tick) : std::make_shared<MonotonicTick>()),
      ownStore_(options.store ? nullptr : std::make_unique<RecordStore>()),
      store_(options.store ? options.store : ownStore_.get()),
      sender_(options.sender) {
  // Started last, when every member the thread reads is initialised.
  thread_ = std::thread([this] { Execute(); });
}

TRedirect::~TRedirect() {
  Terminate();
  Join();
}

void TRedirect::StartRedirect(int saveIntervalSeconds) {
  state_.Set(0, [&] {
    // The interval is clamped to at least 1 s; e.g. 30 becomes a 30000 ms period.
    start_ = {true, tick_->Now(), uint32_t(std::max(saveIntervalSeconds, 1)) * 1000u};
  });
  sender_.SetRunning(true);
}

void TRedirect::StopRedirect() {
  sender_.SetRunning(false);  // queued records wait for the next start
  state_.Set(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TRedirect::EnqueueRedirect(const TRedirParams& p) {
  sender_.Enqueue(p);
}

void TRedirect::Terminate() {
  sender_.SetRunning(false);
  state_.Terminate();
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
  while (!state_.Terminated()) state_.Turn([] {}, [this] { RunningTurn(); });
  db_.reset();
}

void TRedirect::TakeStart() {
  std::lock_guard<std::mutex> g(state_.Mutex());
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
    // Sleeps until the save is due, but wakes early when a new start request is pending.
    state_.WaitTicks(*tick_, TicksUntilDue(saveStart_, savePeriod_, lastTick_),
                     [&] { return start_.pending; });
    return;
  }
  const QDateTime saveTime = CurrentSecond();
  {
    // The rows are taken and written under the mutex shared with the polling thread, so the two
    // never write records at the same time.
    std::lock_guard<std::mutex> g(acquisitionMutex_);
    std::vector<StoredRecord> records;
    for (const RowReading& r : host_.TakeSaveRows())
      records.push_back({r.sensorId, saveTime, r.value, r.status, 0});
    // Without a connection the rows are still taken but nothing is stored.
    if (db_) store_->Write(*db_, records);
  }
  host_.AfterSave(saveTime);
}
