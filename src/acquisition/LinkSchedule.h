#pragma once
// Which devices share a link, and in which order the links' devices are read. Each serial port
// is one link (one bus: its devices strictly in turn); each TCP endpoint (host and port) is one
// link (a gateway behind one address serialises anyway). Links are read side by side, each
// keeping its own pass at the pause interval. Plain state, used under the reader's lock.
#include <QDateTime>
#include <QString>
#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "acquisition/DeviceBackoff.h"
#include "devices/DeviceRecord.h"

struct LinkGroup {
  QString key;
  std::vector<int> rows;  // list positions, in list order
};
// The links of a device list, in the order of their first device.
std::vector<LinkGroup> GroupLinks(const std::vector<DeviceRecord>& devices);

// One device reading handed to a lane.
struct LinkJob {
  QString link;
  DeviceRecord rec;
  int sensorId = 0;
  bool suspect = false;  // its last reading failed, and it counts against the suspects' share
  uint64_t run = 0;
};

// Which links a reader takes devices from: the blocking lanes may take every link, or leave
// the TCP endpoints to the event-driven engine.
enum class LinkKinds { All, Serial, Tcp };

class LinkSchedule {
 public:
  // A new run: every link starts a pass at once; back-off and passes are forgotten.
  void Reset(uint32_t now, uint32_t intervalMs, uint32_t backoffMaxMs);
  // The device list as it is now; readable[i] false: listed but not read. Devices keep their
  // back-off when they move to another link; a link whose pass is in progress keeps it.
  void SetDevices(const std::vector<DeviceRecord>& devices, const std::vector<bool>& readable,
                  uint32_t now);
  bool ListDue(uint32_t now) const { return !listTaken_ || uint32_t(now - listTick_) >= interval_; }
  // The next device to read on a link of the kinds that is free, its pass due and the device
  // due; a device whose last reading failed waits while maxSuspects such readings are in
  // flight (a negative maxSuspects: no share, as for the engine, where no reading holds up
  // another).
  bool Take(uint32_t now, int maxSuspects, LinkJob& job, LinkKinds kinds = LinkKinds::All);
  // A new batch of Take calls without a share begins at the first link.
  void BeginBatch() { batchCursor_ = 0; }
  // The reading of job is over; counted false when it was cut short (nothing to learn from it).
  // Ticks until its link has a device to be taken: 0 when it goes on with its pass at once, the
  // time to its next pass when this one ended, kNoPass when it has none (it left the list).
  static constexpr uint32_t kNoPass = UINT32_MAX;
  uint32_t Finish(const LinkJob& job, bool ok, bool counted, uint32_t now, const QDateTime& t);
  // True once, when every link has finished a pass since the last time; last: the time of the
  // latest reading.
  bool TakeRoundEnd(QDateTime& last);
  // Ticks until the next link's pass is due; 0 when one is due now; UINT32_MAX when every link
  // is in a pass (the lanes carry a pass on by themselves).
  uint32_t TicksUntilNextPass(uint32_t now, LinkKinds kinds = LinkKinds::All) const;
  int InFlight() const { return inFlight_; }
  // Counts passes begun and ended: a change tells the pacing thread to look again.
  uint64_t PassEvents() const { return passEvents_; }
  uint64_t Run() const { return run_; }
  size_t LinkCount() const { return links_.size(); }
  size_t LinkCount(LinkKinds kinds) const {
    return size_t(std::count_if(links_.begin(), links_.end(),
                                [&](const Link& l) { return Of(l, kinds) && !l.devices.empty(); }));
  }
  const DeviceBackoff* BackoffOf(int sensorId) const;
  void SetLastTimestamp(const QDateTime& t) { last_ = t; }

 private:
  struct Entry {
    DeviceRecord rec;
    bool readable = true;
  };
  struct Link {
    QString key;
    bool tcp = false;
    std::vector<Entry> devices;  // as the latest list has them
    std::vector<Entry> pass;     // the pass in progress
    size_t next = 0;
    bool inPass = false;
    bool busy = false;
    bool started = false;
    uint32_t cycleStart = 0;
    int passes = 0;  // finished since the last round end
  };
  // Links with devices that have not finished a pass since the last round end.
  void CountUnfinished();
  bool Readable(const Entry& e, uint32_t now) const;
  static bool Of(const Link& l, LinkKinds kinds) {
    return kinds == LinkKinds::All || l.tcp == (kinds == LinkKinds::Tcp);
  }
  // Skips devices not to be read now; ends the pass after the last one.
  void Advance(Link& l, uint32_t now);
  Link* Find(const QString& key);
  void Reindex();  // after links_ changed

  std::vector<Link> links_;
  std::vector<DeviceRecord> list_;  // the list as SetDevices had it last
  std::vector<bool> listReadable_;
  std::unordered_map<QString, size_t> index_;  // key -> position in links_
  std::map<int, DeviceBackoff> backoff_;
  std::set<int> busyDevices_;
  size_t cursor_ = 0;
  size_t batchCursor_ = 0;
  int inFlight_ = 0;
  int suspects_ = 0;
  int unfinished_ = 0;
  uint32_t interval_ = 10000;
  uint32_t backoffMax_ = 60000;
  uint32_t listTick_ = 0;
  bool listTaken_ = false;
  uint64_t run_ = 0;
  uint64_t passEvents_ = 0;
  QDateTime last_;
};
