#include "reports/ReportData.h"

#include <QLocale>
#include <algorithm>

#include "reports/Mkt.h"
#include "reports/RawQuery.h"
#include "reports/StoredTime.h"
#include "storage/LocalTime.h"

namespace reports::report {
namespace {

using Kind = Excursion::Kind;

bool IsPeriodic(int status) {
  return status >= 0 && status <= 2;
}

// Follows the alarm transitions and the periodic states through the sorted readings. The state
// before the period comes from the first record that tells it: a periodic record in alarm or an
// alarm's end means the alarm had begun before the period.
class ExcursionTracker {
 public:
  ExcursionTracker(qint64 fromMs, std::vector<Excursion>& out) : from_(fromMs), out_(out) {}

  void Take(const Reading& r) {
    switch (r.status) {
      case 3:
      case 4:
        if (open_) Close(r.ms);
        Open(r.status == 3 ? Kind::kLow : Kind::kHigh, r.ms, r.recordId);
        Peak(r.value);
        break;
      case 5:
      case 6:
        if (!known_ && !open_) Open(r.status == 5 ? Kind::kLow : Kind::kHigh, from_, 0);
        if (open_ && !hasPeak_) Peak(r.value);  // nothing else is known of an alarm so short
        if (open_) Close(r.ms);
        break;
      case 1:
      case 2:
        if (!known_ && !open_) Open(r.status == 1 ? Kind::kLow : Kind::kHigh, from_, 0);
        if (open_ && cur_.kind == (r.status == 1 ? Kind::kLow : Kind::kHigh)) Peak(r.value);
        break;
      case 0:
        // Normal again at a later save: the end record was lost (a refused insert). A save in
        // the alarm's first second may still show the state before it.
        if (open_ && r.ms > cur_.startMs) Close(r.ms);
        break;
      default:
        // An error ends the alarm state without an end record; a value still beyond the limit
        // after it begins a new alarm.
        if (open_ && r.status <= -100) Close(r.ms);
        break;
    }
    known_ = true;
  }

  void Finish(qint64 toMs) {
    if (!open_) return;
    cur_.lastsBeyond = true;
    Close(toMs);
  }

 private:
  void Open(Kind kind, qint64 at, long long recordId) {
    cur_ = Excursion{};
    cur_.kind = kind;
    cur_.startMs = at;
    cur_.beganBefore = recordId == 0;
    cur_.beginRecordId = recordId;
    open_ = true;
    hasPeak_ = false;
  }
  void Peak(double v) {
    const bool higher = cur_.kind == Kind::kHigh ? v > cur_.peak : v < cur_.peak;
    if (!hasPeak_ || higher) cur_.peak = v;
    hasPeak_ = true;
  }
  void Close(qint64 at) {
    cur_.endMs = at;
    out_.push_back(cur_);
    open_ = false;
  }

  qint64 from_;
  std::vector<Excursion>& out_;
  Excursion cur_;  // the open excursion while open_
  bool open_ = false;
  bool hasPeak_ = false;
  bool known_ = false;
};

// A limit as the device dialog stores it (the system's decimal sign, as alarm evaluation reads it).
std::optional<double> Limit(const QString& text) {
  bool ok = false;
  const double v = QLocale().toDouble(text.trimmed(), &ok);
  return ok ? std::optional<double>(v) : std::nullopt;
}

bool IsFahrenheit(const QString& units) {
  return units.contains(QLatin1Char('F'));
}

bool HasAckTable(storage::Connection& db) {
  storage::Statement q(db,
                       "select 1 from sqlite_master where type = 'table' and name = 'alarm_ack';");
  return q.Next();
}

std::vector<Reading> LoadReadings(storage::Connection& db, long long id, const QDateTime& from,
                                  const QDateTime& to) {
  RawQuery q(db,
             "select id, dt, measured_value, status from measured_data where sensor_id = "
             ":Psid and dt >= :Pstart and dt <= :Pstop;");
  q.BindInt(":Psid", id);
  // The bounds cover both runs of a repeated hour; Summarize drops what lies outside.
  q.BindText(":Pstart", storage::CoveringStartText(from));
  q.BindText(":Pstop", storage::CoveringEndText(to));
  std::vector<Reading> out;
  LocalMsecs msecs;
  StoredTime t;
  while (q.Next()) {
    if (!ParseStoredTime(q.Bytes(1), t)) continue;  // no usable time: not on the time line
    out.push_back({msecs(t), q.Double(2), int(q.Int(3)), q.Int(0)});
  }
  return out;
}

}  // namespace

DeviceSummary Summarize(std::vector<Reading> rs, qint64 fromMs, qint64 toMs,
                        int saveIntervalSeconds) {
  std::erase_if(rs, [&](const Reading& r) { return r.ms < fromMs || r.ms >= toMs; });
  std::stable_sort(rs.begin(), rs.end(), [](const Reading& a, const Reading& b) {
    return a.ms != b.ms ? a.ms < b.ms : a.recordId < b.recordId;
  });
  DeviceSummary d;
  double sum = 0;
  for (const Reading& r : rs) {
    if (!IsPeriodic(r.status)) continue;
    d.min = d.readings ? std::min(d.min, r.value) : r.value;
    d.max = d.readings ? std::max(d.max, r.value) : r.value;
    sum += r.value;
    ++d.readings;
    d.points.push_back(r);
  }
  if (d.readings) d.mean = sum / d.readings;
  if (saveIntervalSeconds > 0) d.expected = (toMs - fromMs) / (qint64(saveIntervalSeconds) * 1000);
  if (d.expected > 0) d.completeness = std::min(1.0, double(d.readings) / double(d.expected));
  ExcursionTracker track(fromMs, d.excursions);
  for (const Reading& r : rs) track.Take(r);
  track.Finish(toMs);
  for (const Excursion& e : d.excursions) d.alarmMs += e.endMs - e.startMs;
  return d;
}

void ApplyMkt(DeviceSummary& d, const std::vector<Reading>& readings, qint64 fromMs, qint64 toMs) {
  d.mkt.reset();
  if (d.measurementType != QLatin1String("Temperature")) return;
  const bool f = IsFahrenheit(d.units);
  std::vector<double> celsius;
  for (const Reading& r : readings)
    if (IsPeriodic(r.status) && r.ms >= fromMs && r.ms < toMs)
      celsius.push_back(f ? (r.value - 32) * 5 / 9 : r.value);
  const std::optional<double> mkt = MeanKineticTemperature(celsius);
  if (mkt) d.mkt = f ? *mkt * 9 / 5 + 32 : *mkt;
}

std::optional<Acknowledgement> FindAcknowledgement(storage::Connection& db, long long recordId) {
  if (recordId == 0 || !HasAckTable(db)) return std::nullopt;
  storage::Statement q(db,
                       "select actor, dt, comment from alarm_ack where record_id = :Pid order "
                       "by dt limit 1;");
  q.BindInt("Pid", recordId);
  if (!q.Next()) return std::nullopt;
  return Acknowledgement{q.Text(0), q.DateTime(1), q.Text(2)};
}

Report LoadReport(storage::Connection& db, const QDateTime& from, const QDateTime& to,
                  const std::vector<long long>& ids, int saveIntervalSeconds) {
  Report rep{storage::ValidLocal(from), storage::ValidLocal(to), saveIntervalSeconds, {}};
  const qint64 fromMs = rep.from.toMSecsSinceEpoch(), toMs = rep.to.toMSecsSinceEpoch();
  const bool acks = HasAckTable(db);
  storage::Statement dev(db,
                         "select id, name, units, measurement_type, alarm_low, alarm_high from "
                         "sensor order by units, name;");
  while (dev.Next()) {
    const long long id = dev.Int(0);
    if (!ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) continue;
    const std::vector<Reading> rs = LoadReadings(db, id, rep.from, rep.to);
    DeviceSummary d = Summarize(rs, fromMs, toMs, saveIntervalSeconds);
    d.id = id;
    d.name = dev.Text(1);
    d.units = dev.Text(2);
    d.measurementType = dev.Text(3);
    d.alarmLow = Limit(dev.Text(4));
    d.alarmHigh = Limit(dev.Text(5));
    ApplyMkt(d, rs, fromMs, toMs);
    if (acks)
      for (Excursion& e : d.excursions) e.ack = FindAcknowledgement(db, e.beginRecordId);
    rep.devices.push_back(std::move(d));
  }
  return rep;
}

}  // namespace reports::report
