#include "acquisition/Devicereader.h"

#include <chrono>

#include "acquisition/DevicereaderParams.h"
#include "acquisition/FailureReason.h"
#include "storage/Database.h"

TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                             ProtocolWorkers workers, std::shared_ptr<TickSource> tick,
                             RecordStore* store)
    : TDeviceReader(
          host, std::move(dbPath), acquisitionMutex,
          [w = std::make_shared<ProtocolWorkers>(std::move(workers))] { return std::move(*w); }, 1,
          std::move(tick), store) {}

TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex,
                             const WorkerFactory& workers, int lanes,
                             std::shared_ptr<TickSource> tick, RecordStore* store, bool tcpEngine)
    : host_(host),
      dbPath_(std::move(dbPath)),
      acquisitionMutex_(acquisitionMutex),
      tick_(tick ? std::move(tick) : std::make_shared<MonotonicTick>()),
      ownStore_(store ? nullptr : std::make_unique<RecordStore>()),
      store_(store ? store : ownStore_.get()) {
  maxLanes_ = std::max(lanes, 1);
  // Half the lanes at most wait on devices that failed last time: the others keep the
  // answering devices on time.
  maxSuspects_ = std::max(1, maxLanes_ / 2);
  if (tcpEngine) {  // the lanes come with the serial lines, one each up to maxLanes_
    engine_ = std::make_unique<TcpEngine>();
    laneKinds_ = LinkKinds::Serial;
    factory_ = workers;
  } else {
    for (int i = 0; i < maxLanes_; ++i)
      lanes_.push_back(std::make_unique<Lane>(Lane{workers(), 0, {}}));
  }
  thread_ = std::thread([this] { Execute(); });
}

TDeviceReader::~TDeviceReader() {
  Terminate();
  Join();
}

void TDeviceReader::StartReading(int pauseIntervalSeconds, int commTimeoutSeconds,
                                 int backoffMaxSeconds, const QStringList& keepOpen) {
  state_.Set(0, [&] {
    start_ = {true,
              tick_->Now(),
              uint32_t(std::max(pauseIntervalSeconds, 1)) * 1000u,
              commTimeoutSeconds,
              uint32_t(std::max(backoffMaxSeconds, 0)) * 1000u,
              keepOpen};
    ++changes_;
  });
  NudgeEngine();
}

// The devices in progress finish (their links are bounded by the comm timeout), so a transition
// found in their readings is still recorded; only Terminate cuts a link short.
void TDeviceReader::StopReading() {
  state_.Set(1, [&] { ++changes_; });
  NudgeEngine();
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void TDeviceReader::Terminate() {
  state_.Terminate();
  AbortWorkers();
  NudgeEngine();
}

void TDeviceReader::Join() {
  if (thread_.joinable()) thread_.join();
}

// The generation and the workers' abort state change together: a Resume can never slip in
// between a new generation and its Abort calls and leave the workers aborted for good.
void TDeviceReader::AbortWorkers() {
  std::lock_guard<std::mutex> g(abortMutex_);
  abortGeneration_.fetch_add(1);
  for (auto& lane : lanes_) {
    if (lane->workers.modbus) lane->workers.modbus->Abort();
    if (lane->workers.ydn) lane->workers.ydn->Abort();
  }
}

void TDeviceReader::ResumeIfAborted(Lane& lane) {
  std::lock_guard<std::mutex> lock(abortMutex_);
  const uint64_t g = abortGeneration_.load();
  if (g == lane.resumedGeneration) return;
  if (lane.workers.modbus) lane.workers.modbus->Resume();
  if (lane.workers.ydn) lane.workers.ydn->Resume();
  lane.resumedGeneration = g;
}

void TDeviceReader::NudgeEngine() {
  if (!engine_) return;
  engineNudged_ = true;
  engine_->Wake();
}

void TDeviceReader::Changed() {
  ++changes_;
  state_.NotifyAll();
}

void TDeviceReader::Execute() {
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("DBConnectionModbus"), dbPath_);
  } catch (const storage::DbError&) {
    db_.reset();  // readings go on; transitions cannot be stored
  }
  for (auto& lane : lanes_) lane->thread = std::thread([this, l = lane.get()] { RunLane(*l); });
  if (engine_) engineThread_ = std::thread([this] { RunEngine(); });
  while (!state_.Terminated()) {
    state_.Turn(
        [this] {
          WaitUntilIdleLanes();
          host_.ClearLiveColumns();
          DrainAtStop();
        },
        [this] { RunningTurn(); });
  }
  if (engineThread_.joinable()) engineThread_.join();
  {
    // No lane is added once the end shows under this lock.
    std::lock_guard<std::mutex> g(state_.Mutex());
  }
  for (auto& lane : lanes_) lane->thread.join();
  db_.reset();
}

// A stop takes effect once the readings in progress are over.
void TDeviceReader::WaitUntilIdleLanes() {
  std::unique_lock<std::mutex> lk(state_.Mutex());
  state_.Await(lk, [&] { return schedule_.InFlight() == 0 || start_.pending; });
}

void TDeviceReader::TakeStart() {
  start_.pending = false;
  schedule_.Reset(start_.tick, start_.intervalMs, start_.backoffMaxMs);
  schedule_.SetLastTimestamp(CurrentSecond());
  commTimeoutSeconds_ = start_.commTimeoutSeconds;
  keepOpen_ = start_.keepOpen;
  Changed();
  NudgeEngine();  // the TCP links' first passes begin now, not at the engine's next look
}

// Paces the links: sleeps until the next link's pass is due and wakes the lanes then. While a
// due pass waits for a free lane it sleeps until a lane takes or finishes a reading.
void TDeviceReader::RunningTurn() {
  std::unique_lock<std::mutex> lk(state_.Mutex());
  if (start_.pending) return TakeStart();
  // The engine paces the TCP links itself.
  const uint32_t wait = schedule_.TicksUntilNextPass(tick_->Now(), laneKinds_);
  if (wait == 0) Changed();
  const uint64_t seen = changes_;
  const auto wake = [&] { return changes_ != seen || start_.pending || state_.Load() != 0; };
  if (wait == 0 || wait == UINT32_MAX)
    state_.Await(lk, wake);
  else
    state_.WaitTicks(lk, *tick_, wait, wake);
}

void TDeviceReader::RunLane(Lane& lane) {
  LinkJob job;
  QDateTime roundEnd;
  for (;;) {
    {
      std::unique_lock<std::mutex> lk(state_.Mutex());
      if (!NextJob(lk, job, roundEnd)) return;
    }
    if (roundEnd.isValid()) {
      EndOfPassIf(roundEnd);
      continue;
    }
    ReadJob(lane, job);
  }
}

// Blocks until there is a device to read (true, job set), a round of passes has ended (true,
// roundEnd set) or the reader ends (false).
bool TDeviceReader::NextJob(std::unique_lock<std::mutex>& lk, LinkJob& job, QDateTime& roundEnd) {
  roundEnd = QDateTime();
  for (;;) {
    if (state_.Terminated()) return false;
    const uint64_t seen = changes_;
    if (state_.Load() == 0 && !start_.pending) {
      const uint32_t now = tick_->Now();
      if (schedule_.ListDue(now)) RefreshList(now);
      // A pass may also end in Take, when nothing in it is to be read now.
      const uint64_t passEvents = schedule_.PassEvents();
      if (schedule_.TakeRoundEnd(roundEnd) || schedule_.Take(now, maxSuspects_, job, laneKinds_) ||
          schedule_.TakeRoundEnd(roundEnd)) {
        Changed();
        return true;
      }
      if (schedule_.PassEvents() != passEvents) {  // look again, and tell the pacing thread
        Changed();
        continue;
      }
    }
    state_.Await(lk, [&] { return changes_ != seen; });
  }
}

void TDeviceReader::EndOfPassIf(const QDateTime& roundEnd) {
  if (!roundEnd.isValid()) return;
  std::lock_guard<std::mutex> g(endOfPassMutex_);
  host_.EndOfPass(roundEnd);
}

void TDeviceReader::RefreshList(uint32_t now) {
  const int count = host_.DeviceCount();
  std::vector<DeviceRecord> devices(size_t(std::max(count, 0)));
  std::vector<bool> readable(devices.size());
  for (int i = 0; i < count; ++i) readable[size_t(i)] = host_.DeviceAt(i, devices[size_t(i)]);
  schedule_.SetDevices(devices, readable, now);
  AddLanes();
}

// With the engine reading the TCP links, a lane (a thread with its protocol workers) is made
// for each serial line, up to maxLanes_; they stay until the reader ends.
void TDeviceReader::AddLanes() {
  if (!engine_ || state_.Terminated()) return;
  const size_t want = std::min(schedule_.LinkCount(LinkKinds::Serial), size_t(maxLanes_));
  while (lanes_.size() < want) {
    auto lane = std::make_unique<Lane>(Lane{factory_(), 0, {}});
    Lane* l = lane.get();
    {
      std::lock_guard<std::mutex> g(abortMutex_);
      lanes_.push_back(std::move(lane));
    }
    l->thread = std::thread([this, l] { RunLane(*l); });
  }
}

void TDeviceReader::ReadJob(Lane& lane, const LinkJob& job) {
  ResumeIfAborted(lane);
  // Taken with the last Resume, before the job: any Terminate after that shows.
  const uint64_t generation = lane.resumedGeneration;
  const QDateTime timestamp = CurrentSecond();
  bool counted = true;
  bool ok = false;
  // The device as the list has it now: an edit made during the pass applies to this reading;
  // a device that left the list (or may no longer be read) is not read.
  DeviceRecord rec;
  if (host_.CurrentRecord(job.rec[kSensorId].toInt(), rec))
    ok = ReadAndApply(lane, rec, timestamp, generation, counted);
  else
    counted = false;
  std::lock_guard<std::mutex> g(state_.Mutex());
  schedule_.Finish(job, ok, counted, tick_->Now(), counted ? timestamp : QDateTime());
  Changed();
}

// One device step; true when the device answered. The link I/O runs under no lock; only the
// evaluation and its record are fenced off from a periodic save by the acquisition mutex.
bool TDeviceReader::ReadAndApply(Lane& lane, const DeviceRecord& rec, const QDateTime& timestamp,
                                 uint64_t abortGeneration, bool& counted) {
  host_.ShowStatus(rec, QStringLiteral("Read ..."));
  return Apply(rec, ReadDevice(lane, rec), timestamp, abortGeneration, counted);
}

// The evaluation of a reading and its record, fenced off from a periodic save by the
// acquisition mutex; true when the device answered.
bool TDeviceReader::Apply(const DeviceRecord& rec, const DeviceReading& r,
                          const QDateTime& timestamp, uint64_t abortGeneration, bool& counted) {
  // A reading cut short by closing is no device failure: nothing is shown or stored.
  if (r.result != 0 && abortGeneration_.load() != abortGeneration) {
    counted = false;
    return false;
  }
  Reading reading =
      r.result != 0 ? Reading::Failed(int(kCommError), QStringLiteral("Error")) : ReadingOf(r);
  reading.reason = ReadingFailureReason(r);
  std::lock_guard<std::mutex> step(acquisitionMutex_);
  TransitionRecord ev;
  if (host_.ApplyReading(rec, reading, timestamp, ev) && ev.pending) LogTransition(ev, timestamp);
  return r.result == 0;
}

DeviceReading TDeviceReader::ReadDevice(Lane& lane, const DeviceRecord& rec) {
  DeviceParams p;
  if (!MakeDeviceParams(rec, commTimeoutSeconds_, p))
    return {kLinkBadRecord, {}, 0.0};  // counts as a failed reading
  if (p.protocol == Protocol::Modbus) return ReadModbusDevice(*lane.workers.modbus, p);
  return ReadYdnDevice(*lane.workers.ydn, p);
}

// Records that wait for a database that could not be written go out now, not at the next
// record: after a Stop nothing may arrive for a long time.
void TDeviceReader::DrainAtStop() {
  if (db_ && store_->Waiting() > 0)
    store_->Drain(*db_, std::chrono::steady_clock::now() + std::chrono::seconds(5),
                  &acquisitionMutex_);
}

// Called with the acquisition mutex held: the lanes share the connection.
void TDeviceReader::LogTransition(const TransitionRecord& ev, const QDateTime& timestamp) {
  if (!db_) return;
  store_->Write(*db_, {{ev.sensorId, timestamp, ev.value, ev.code, ev.alarm}});
}
