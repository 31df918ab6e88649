// The engine's thread: takes the devices of the TCP links as their passes come due, starts
// their readings in the engine, and applies each reading as it ends, in the core, like a lane.
#include "acquisition/Devicereader.h"
#include "acquisition/DevicereaderParams.h"

#include <chrono>

namespace {
// The engine looks at the schedule at least this often (a list refresh, a device moved to a
// TCP link by a lane's refresh); passes due sooner wake it on time.
constexpr uint32_t kLookAgainMs = 250;
}  // namespace

// The schedule is looked at when a reading ended and its link goes on with its pass or is due
// again before the next look, when the next pass is due, and when the reader is told to start,
// stop or end; not on every socket event.
void TDeviceReader::RunEngine() {
  using Clock = std::chrono::steady_clock;
  std::map<uint64_t, EngineJob> inFlight;
  std::vector<TcpEngine::Finished> done;
  std::vector<LinkJob> jobs;
  uint64_t nextTag = 0;
  auto lookAt = Clock::now();
  // A reading that ended: its link is looked at no later than it is due.
  const auto due = [&](uint32_t ticks) {
    if (ticks != LinkSchedule::kNoPass)
      lookAt = std::min(lookAt, Clock::now() + std::chrono::milliseconds(ticks));
  };
  while (!state_.Terminated()) {
    QDateTime roundEnd;
    const auto now = Clock::now();
    if (now >= lookAt || engineNudged_.exchange(false)) {
      std::lock_guard<std::mutex> lk(state_.Mutex());
      if (state_.Terminated()) break;
      lookAt = now + std::chrono::milliseconds(TakeEngineJobs(jobs, roundEnd));
    }
    EndOfPassIf(roundEnd);
    for (const LinkJob& job : jobs) due(StartEngineJob(job, inFlight, nextTag));
    jobs.clear();
    done.clear();
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(lookAt - Clock::now());
    engine_->Run(int(std::max<int64_t>(wait.count(), 0)), done);
    for (const TcpEngine::Finished& f : done) {
      auto it = inFlight.find(f.tag);
      if (it == inFlight.end()) continue;
      QDateTime end;
      due(FinishEngineReading(it->second, f.reading, end));
      inFlight.erase(it);
      EndOfPassIf(end);
    }
  }
  engine_->CloseAll();  // readings cut short by the end are neither shown nor stored
}

// Every TCP device due now; the time until the engine must look again.
int TDeviceReader::TakeEngineJobs(std::vector<LinkJob>& jobs, QDateTime& roundEnd) {
  if (state_.Load() != 0 || start_.pending) return int(kLookAgainMs);
  const uint32_t now = tick_->Now();
  if (schedule_.ListDue(now)) RefreshList(now);
  schedule_.TakeRoundEnd(roundEnd);
  LinkJob job;
  schedule_.BeginBatch();
  while (schedule_.Take(now, -1, job, LinkKinds::Tcp)) jobs.push_back(job);
  return int(std::min(schedule_.TicksUntilNextPass(now, LinkKinds::Tcp), kLookAgainMs));
}

uint32_t TDeviceReader::StartEngineJob(const LinkJob& job,
                                       std::map<uint64_t, EngineJob>& inFlight, uint64_t& nextTag) {
  EngineJob e{job, {}, CurrentSecond(), abortGeneration_.load()};
  // The device as the list has it now; one that left the list is not read.
  if (!host_.CurrentRecord(job.rec[kSensorId].toInt(), e.rec)) {
    std::lock_guard<std::mutex> g(state_.Mutex());
    const uint32_t ticks = schedule_.Finish(job, false, false, tick_->Now(), QDateTime());
    Changed();
    return ticks;
  }
  host_.ShowStatus(e.rec, QStringLiteral("Read ..."));
  DeviceParams p;
  if (!MakeDeviceParams(e.rec, commTimeoutSeconds_, p)) {  // counts as a failed reading
    QDateTime end;
    const uint32_t ticks = FinishEngineReading(e, {kLinkBadRecord, {}, 0.0}, end);
    EndOfPassIf(end);
    return ticks;
  }
  if (p.protocol == Protocol::Modbus) {
    std::lock_guard<std::mutex> g(state_.Mutex());
    p.link.KeepOpen = keepOpen_.contains(QStringLiteral("*")) || keepOpen_.contains(job.link);
  }
  const uint64_t tag = ++nextTag;
  inFlight.emplace(tag, std::move(e));
  engine_->Start(tag, p);
  return LinkSchedule::kNoPass;
}

uint32_t TDeviceReader::FinishEngineReading(const EngineJob& e, const DeviceReading& r,
                                            QDateTime& roundEnd) {
  bool counted = true;
  const bool ok = Apply(e.rec, r, e.timestamp, e.generation, counted);
  std::lock_guard<std::mutex> g(state_.Mutex());
  const uint32_t ticks =
      schedule_.Finish(e.job, ok, counted, tick_->Now(), counted ? e.timestamp : QDateTime());
  schedule_.TakeRoundEnd(roundEnd);
  // A stop waits for the readings in flight; the lanes need not hear of a TCP reading.
  if (state_.Load() != 0) Changed();
  return ticks;
}
