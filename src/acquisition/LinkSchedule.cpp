/*
 * Groups the device list into links and hands out their devices one at a time per link. Reset
 * begins a run, SetDevices rebuilds the links while keeping the pass state of links whose key
 * stays, Take marks the next due device's link busy, and Finish frees it, records back-off and
 * moves its pass on. Back-off and busy devices are kept by sensor id, so they follow a device
 * across links; run_ lets Finish ignore jobs of an earlier run.
 */
#include "acquisition/LinkSchedule.h"

#include <algorithm>
#include <limits>

#include "acquisition/Tick.h"
#include "devices/DeviceList.h"

// Groups keep the order of their first row; e.g. keys A, B, A give A with rows 0 and 2, then B
// with row 1.
std::vector<LinkGroup> GroupLinks(const std::vector<DeviceRecord>& devices) {
  std::vector<LinkGroup> groups;
  std::map<QString, size_t> index;
  for (int row = 0; row < int(devices.size()); ++row) {
    const QString key = devicelist::LinkKeyOf(devices[size_t(row)]);
    auto [it, fresh] = index.emplace(key, groups.size());
    if (fresh) groups.push_back({key, {}});
    groups[it->second].rows.push_back(row);
  }
  return groups;
}

void LinkSchedule::Reset(uint32_t now, uint32_t intervalMs, uint32_t backoffMaxMs) {
  links_.clear();
  list_.clear();
  listReadable_.clear();
  index_.clear();
  backoff_.clear();
  busyDevices_.clear();
  cursor_ = 0;
  inFlight_ = suspects_ = unfinished_ = 0;
  interval_ = std::max<uint32_t>(intervalMs, 1);
  backoffMax_ = backoffMaxMs;
  listTaken_ = false;
  listTick_ = now;
  // A job taken before this call carries the old run, so Finish ignores it instead of touching the
  // zeroed counters.
  ++run_;
}

LinkSchedule::Link* LinkSchedule::Find(const QString& key) {
  auto it = index_.find(key);
  // The index can point at a slot whose key was cleared on takeover, so the key at that slot is
  // checked too.
  if (it == index_.end() || it->second >= links_.size() || links_[it->second].key != key)
    return nullptr;
  return &links_[it->second];
}

void LinkSchedule::Reindex() {
  index_.clear();
  for (size_t i = 0; i < links_.size(); ++i)
    if (!links_[i].key.isEmpty()) index_.emplace(links_[i].key, i);
}

void LinkSchedule::SetDevices(const std::vector<DeviceRecord>& devices,
                              const std::vector<bool>& readable, uint32_t now) {
  // The list counts as taken even when unchanged, so ListDue waits a whole interval again.
  listTaken_ = true;
  listTick_ = now;
  if (devices == list_ && readable == listReadable_) return;  // the usual case: nothing changed
  list_ = devices;
  listReadable_ = readable;
  std::vector<Link> next;
  std::set<int> listed;
  for (const LinkGroup& g : GroupLinks(devices)) {
    Link* old = Find(g.key);
    // A known link is moved over with its pass, position, busy flag and cycle start; a new one has
    // not started, so Take begins its first pass at once.
    Link l = old ? std::move(*old) : Link{g.key, false, {}, {}, 0, false, false, false, now, 0};
    l.tcp = g.key.startsWith(QLatin1String("tcp "));
    // The cleared key keeps the loop below from carrying this slot over a second time.
    if (old) old->key.clear();  // taken over
    l.devices.clear();
    for (int row : g.rows) {
      l.devices.push_back({devices[size_t(row)], readable[size_t(row)]});
      // Sensor ids still listed keep their back-off at the end; all others lose it.
      listed.insert(devices[size_t(row)][kSensorId].toInt());
    }
    next.push_back(std::move(l));
  }
  // A link that left the list while one of its devices is read stays until that reading ends
  // (links taken over have an empty key now).
  for (Link& l : links_)
    if (!l.key.isEmpty() && l.busy) {
      l.devices.clear();
      // The pass is cut after the entry being read, so Finish's step past it ends the pass and the
      // empty link is then removed.
      l.pass.resize(std::min(l.pass.size(), l.next + 1));
      next.push_back(std::move(l));
    }
  links_ = std::move(next);
  Reindex();
  CountUnfinished();
  std::erase_if(backoff_, [&](const auto& kv) { return !listed.count(kv.first); });
}

bool LinkSchedule::Readable(const Entry& e, uint32_t now) const {
  if (!e.readable) return false;
  const int id = e.rec[kSensorId].toInt();
  if (busyDevices_.count(id)) return false;  // being read on the link it left
  auto it = backoff_.find(id);
  return it == backoff_.end() || it->second.Due(now, interval_);
}

void LinkSchedule::Advance(Link& l, uint32_t now) {
  while (l.next < l.pass.size() && !Readable(l.pass[l.next], now)) ++l.next;
  if (l.next < l.pass.size()) return;
  l.inPass = false;
  // Only a link's first finished pass since the round end counts toward the round.
  if (l.passes++ == 0 && !l.devices.empty()) --unfinished_;
  ++passEvents_;
}

void LinkSchedule::CountUnfinished() {
  unfinished_ = int(std::count_if(links_.begin(), links_.end(), [](const Link& l) {
    return !l.devices.empty() && l.passes == 0;
  }));
}

bool LinkSchedule::Take(uint32_t now, int maxSuspects, LinkJob& job, LinkKinds kinds) {
  const size_t n = links_.size();
  // Without a share (the engine) a batch goes through the links in list order, from where the
  // last call of the batch stopped: every device keeps its place in its pass from one pass to
  // the next. The lanes rotate, so that no link waits behind the others for a free lane.
  const bool ordered = maxSuspects < 0;
  const size_t from = ordered ? std::min(batchCursor_, n) : cursor_;
  // In order the walk runs from the batch cursor to the end without wrapping; e.g. 5 links, cursor
  // 3: links 3 and 4.
  for (size_t k = 0; k < n - (ordered ? from : 0); ++k) {
    const size_t at = ordered ? from + k : (cursor_ + k) % n;
    Link& l = links_[at];
    if (l.busy || !Of(l, kinds)) continue;
    if (!l.inPass) {
      if (l.devices.empty()) continue;
      if (l.started && !PassDue(l.cycleStart, interval_, now)) continue;
      l.started = l.inPass = true;
      ++passEvents_;
      // The pass reads a copy, so a list change during it does not reorder it.
      l.pass = l.devices;
      l.next = 0;
      Advance(l, now);
      if (!l.inPass) continue;
    }
    const Entry& e = l.pass[l.next];
    const int id = e.rec[kSensorId].toInt();
    auto it = backoff_.find(id);
    const bool suspect = maxSuspects >= 0 && it != backoff_.end() && it->second.failures > 0;
    // The suspect keeps its place; the walk tries the next link.
    if (suspect && suspects_ >= maxSuspects) continue;
    job = {l.key, e.rec, id, suspect, run_};
    l.busy = true;
    busyDevices_.insert(id);
    ++inFlight_;
    suspects_ += suspect ? 1 : 0;
    if (ordered)
      batchCursor_ = at + 1;
    else
      cursor_ = (cursor_ + k + 1) % n;
    return true;
  }
  return false;
}

uint32_t LinkSchedule::Finish(const LinkJob& job, bool ok, bool counted, uint32_t now,
                              const QDateTime& t) {
  if (job.run != run_) return kNoPass;  // a reading of an earlier run, finished after a new Start
  --inFlight_;
  suspects_ -= job.suspect ? 1 : 0;
  busyDevices_.erase(job.sensorId);
  if (counted) backoff_[job.sensorId].Record(ok, now, interval_, backoffMax_);
  if (t.isValid()) last_ = t;
  Link* l = Find(job.link);
  if (!l) return kNoPass;
  l->busy = false;
  ++l->next;
  Advance(*l, now);
  if (l->inPass) return 0;
  if (!l->devices.empty()) {
    uint32_t start = l->cycleStart;
    return PassDue(start, interval_, now) ? 0 : TicksUntilDue(l->cycleStart, interval_, now);
  }
  // The link left the list; it and any other idle empty links go.
  std::erase_if(links_, [](const Link& x) { return x.devices.empty() && !x.busy; });
  Reindex();
  return kNoPass;
}

bool LinkSchedule::TakeRoundEnd(QDateTime& last) {
  if (unfinished_ > 0) return false;  // asked after every reading: no walk over the links
  if (std::none_of(links_.begin(), links_.end(), [](const Link& l) { return !l.devices.empty(); }))
    return false;
  // Every link must finish a pass again before the next round end.
  for (Link& l : links_) l.passes = 0;
  CountUnfinished();
  last = last_;
  return true;
}

uint32_t LinkSchedule::TicksUntilNextPass(uint32_t now, LinkKinds kinds) const {
  uint32_t best = std::numeric_limits<uint32_t>::max();
  for (const Link& l : links_) {
    if (l.busy || l.inPass || l.devices.empty() || !Of(l, kinds))
      continue;  // the lanes go on with a pass
    // A link never started is due at once.
    if (!l.started) return 0;
    uint32_t start = l.cycleStart;
    if (PassDue(start, interval_, now)) return 0;
    best = std::min(best, TicksUntilDue(l.cycleStart, interval_, now));
  }
  return best;
}

const DeviceBackoff* LinkSchedule::BackoffOf(int sensorId) const {
  auto it = backoff_.find(sensorId);
  return it == backoff_.end() ? nullptr : &it->second;
}
