#include "acquisition/Devicereader.h"

#include <chrono>

#include "acquisition/DevicereaderParams.h"
#include "acquisition/LiveTables.h"
#include "storage/Database.h"
#include "storage/Sqlcommands.h"

TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                             ProtocolWorkers workers, std::shared_ptr<TickSource> tick)
    : host_(host),
      dbPath_(std::move(dbPath)),
      acquisitionMutex_(acquisitionMutex),
      workers_(std::move(workers)),
      tick_(tick ? std::move(tick) : std::make_shared<MonotonicTick>()) {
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

void TDeviceReader::StopReading() {
  state_.Set(1);
  AbortWorkers();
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
    state_.Turn([this] { host_.ClearLiveColumns(); }, [this] { RunningTurn(); });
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
  currentRow_ = 1;
  lastTimestamp_ = CurrentSecond();
  return true;
}

void TDeviceReader::RunningTurn() {
  TakeStart();
  if (currentRow_ >= host_.DeviceRowCount()) {
    lastTick_ = tick_->Now();
    if (!PassDue(cycleStart_, cycleInterval_, lastTick_)) {
      state_.WaitTicks(*tick_, TicksUntilDue(cycleStart_, cycleInterval_, lastTick_),
                       [&] { return start_.pending; });
      return;
    }
    currentRow_ = 1;
  }
  if (currentRow_ < host_.DeviceRowCount()) ReadCurrentDevice();
  if (cycleDone_) {
    host_.EndOfPass(lastTimestamp_);
    cycleDone_ = false;
  }
}

void TDeviceReader::ReadCurrentDevice() {
  // Taken with the last Resume, before the state word was read: any Stop after that shows.
  const uint64_t generation = resumedGeneration_;
  {
    std::lock_guard<std::mutex> step(acquisitionMutex_);
    const QDateTime timestamp = CurrentSecond();
    lastTimestamp_ = timestamp;
    ReadAndApply(currentRow_, timestamp, generation);
  }
  ++currentRow_;
  if (currentRow_ >= host_.DeviceRowCount()) cycleDone_ = true;
}

// One device step under the acquisition mutex. A false hand-over means the window is closing:
// the step ends quietly.
void TDeviceReader::ReadAndApply(int row, const QDateTime& timestamp, uint64_t abortGeneration) {
  if (!host_.ShowStatus(row, QStringLiteral("Read ..."))) return;
  DeviceRecord rec;
  if (!host_.LoadDeviceParameters(row, rec)) return;
  DeviceParams p;
  DeviceReading r;
  if (!MakeDeviceParams(rec, commTimeoutSeconds_, p))
    r.result = kLinkError;  // a record the cycle cannot read counts as a failed reading
  else if (p.protocol == Protocol::Modbus)
    r = ReadModbusDevice(*workers_.modbus, p);
  else
    r = ReadYdnDevice(*workers_.ydn, p);
  // A reading cut short by Stop or close is no device failure: nothing is shown or stored.
  if (r.result != 0 && abortGeneration_.load() != abortGeneration) return;
  if (r.result != 0) {
    r.statusText = QStringLiteral("Error");
    r.value = kCommError;
  }
  if (host_.ApplyReading(row, r.statusText, r.value, timestamp)) LogTransition(row, timestamp);
}

void TDeviceReader::LogTransition(int row, const QDateTime& timestamp) {
  TransitionRecord ev;
  if (!host_.TakeLastEvent(row, ev) || !ev.pending || !db_) return;
  storage::Guard([&] {
    storage::Statement insert(*db_, Sqlcommands::L1);
    insert.BindInt("Psensorid", ev.sensorId)
        .BindDateTime("Pdt", timestamp)
        .BindDouble("Pmeasuredvalue", ev.value)
        .BindInt("Pstatus", ev.code)
        .BindInt("Palarm", ev.alarm);
    insert.Execute();
  });  // a refused record (unique key) is dropped
}
