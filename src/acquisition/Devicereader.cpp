#include "acquisition/Devicereader.h"

#include <chrono>

#include "acquisition/DevicereaderParams.h"
#include "acquisition/LiveTables.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"

TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                             ProtocolWorkers workers, std::shared_ptr<TickSource> tick,
                             RecordStore* store)
    : host_(host),
      dbPath_(std::move(dbPath)),
      acquisitionMutex_(acquisitionMutex),
      workers_(std::move(workers)),
      tick_(tick ? std::move(tick) : std::make_shared<MonotonicTick>()),
      ownStore_(store ? nullptr : std::make_unique<RecordStore>()),
      store_(store ? store : ownStore_.get()) {
  thread_ = std::thread([this] { Execute(); });
}

TDeviceReader::~TDeviceReader() {
  Terminate();
  Join();
}

void TDeviceReader::StartReading(int pauseIntervalSeconds, int commTimeoutSeconds) {
  state_.Set(0, [&] {
    start_ = {true, tick_->Now(), uint32_t(std::max(pauseIntervalSeconds, 1)) * 1000u,
              commTimeoutSeconds};
  });
}

// The device in progress finishes (its link is bounded by the comm timeout), so a transition
// found in its reading is still recorded; only Terminate cuts a link short.
void TDeviceReader::StopReading() {
  state_.Set(1);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDeviceReader::Terminate() {
  state_.Terminate();
  AbortWorkers();
}

void TDeviceReader::Join() {
  if (thread_.joinable()) thread_.join();
}

// The generation and the workers' abort state change together: a Resume can never slip in
// between a Stop's new generation and its Abort calls and leave the workers aborted for good.
void TDeviceReader::AbortWorkers() {
  std::lock_guard<std::mutex> g(abortMutex_);
  abortGeneration_.fetch_add(1);
  if (workers_.modbus) workers_.modbus->Abort();
  if (workers_.ydn) workers_.ydn->Abort();
}

// A stop or close ended the link in progress; the device step that saw it is over, so the
// workers may take commands again.
void TDeviceReader::ResumeWorkersIfAborted() {
  std::lock_guard<std::mutex> lock(abortMutex_);
  const uint64_t g = abortGeneration_.load();
  if (g == resumedGeneration_) return;
  if (workers_.modbus) workers_.modbus->Resume();
  if (workers_.ydn) workers_.ydn->Resume();
  resumedGeneration_ = g;
}

void TDeviceReader::Execute() {
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("DBConnectionModbus"), dbPath_);
  } catch (const storage::DbError&) {
    db_.reset();  // readings go on; transitions cannot be stored
  }
  while (!state_.Terminated()) {
    ResumeWorkersIfAborted();
    state_.Turn(
        [this] {
          host_.ClearLiveColumns();
          DrainAtStop();
        },
        [this] { RunningTurn(); });
  }
  db_.reset();
}

bool TDeviceReader::TakeStart() {
  std::lock_guard<std::mutex> g(state_.Mutex());
  if (!start_.pending) return false;
  start_.pending = false;
  cycleStart_ = lastTick_ = start_.tick;
  cycleInterval_ = start_.intervalMs;
  commTimeoutSeconds_ = start_.commTimeoutSeconds;
  cycleDone_ = false;
  currentIndex_ = 0;
  lastTimestamp_ = CurrentSecond();
  return true;
}

void TDeviceReader::RunningTurn() {
  TakeStart();
  if (currentIndex_ >= host_.DeviceCount()) {
    lastTick_ = tick_->Now();
    if (!PassDue(cycleStart_, cycleInterval_, lastTick_)) {
      state_.WaitTicks(*tick_, TicksUntilDue(cycleStart_, cycleInterval_, lastTick_),
                       [&] { return start_.pending; });
      return;
    }
    currentIndex_ = 0;
  }
  if (currentIndex_ < host_.DeviceCount()) ReadCurrentDevice();
  if (cycleDone_) {
    host_.EndOfPass(lastTimestamp_);
    cycleDone_ = false;
  }
}

void TDeviceReader::ReadCurrentDevice() {
  // Taken with the last Resume, before the state word was read: any Stop after that shows.
  const uint64_t generation = resumedGeneration_;
  DeviceRecord rec;
  if (host_.DeviceAt(currentIndex_, rec)) {
    const QDateTime timestamp = CurrentSecond();
    lastTimestamp_ = timestamp;
    ReadAndApply(rec, timestamp, generation);
  }
  ++currentIndex_;
  if (currentIndex_ >= host_.DeviceCount()) cycleDone_ = true;
}

// One device step. The link I/O runs under no lock; only the evaluation and its record are
// fenced off from a periodic save by the acquisition mutex.
void TDeviceReader::ReadAndApply(const DeviceRecord& rec, const QDateTime& timestamp,
                                 uint64_t abortGeneration) {
  host_.ShowStatus(rec, QStringLiteral("Read ..."));
  const DeviceReading r = ReadDevice(rec);
  // A reading cut short by Stop or close is no device failure: nothing is shown or stored.
  if (r.result != 0 && abortGeneration_.load() != abortGeneration) return;
  const Reading reading =
      r.result != 0 ? Reading::Failed(int(kCommError), QStringLiteral("Error")) : ReadingOf(r);
  std::lock_guard<std::mutex> step(acquisitionMutex_);
  TransitionRecord ev;
  if (host_.ApplyReading(rec, reading, timestamp, ev) && ev.pending) LogTransition(ev, timestamp);
}

DeviceReading TDeviceReader::ReadDevice(const DeviceRecord& rec) {
  DeviceParams p;
  if (!MakeDeviceParams(rec, commTimeoutSeconds_, p))
    return {kLinkError, {}, 0.0};  // a record the cycle cannot read counts as a failed reading
  if (p.protocol == Protocol::Modbus) return ReadModbusDevice(*workers_.modbus, p);
  return ReadYdnDevice(*workers_.ydn, p);
}

// Records that wait for a database that could not be written go out now, not at the next
// record: after a Stop nothing may arrive for a long time.
void TDeviceReader::DrainAtStop() {
  if (db_ && store_->Waiting() > 0)
    store_->Drain(*db_, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                  &acquisitionMutex_);
}

void TDeviceReader::LogTransition(const TransitionRecord& ev, const QDateTime& timestamp) {
  if (!db_) return;
  store_->Write(*db_, {{ev.sensorId, timestamp, ev.value, ev.code, ev.alarm}});
}
