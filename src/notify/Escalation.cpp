#include "notify/Escalation.h"

namespace alarms {

bool Escalation::Began(int sensorId, int delayMinutes, const QString& line) {
  Alarm a;
  a.began = clock_();
  a.delayMinutes = std::max(0, delayMinutes);
  a.line = line;
  a.notified = a.delayMinutes == 0;
  if (a.notified) a.firstSent = a.lastSent = a.began;
  alarms_[sensorId] = a;
  return a.notified;
}

bool Escalation::Ended(int sensorId) {
  auto it = alarms_.find(sensorId);
  if (it == alarms_.end()) return true;  // not watched (began before this run): tell the end
  const bool notified = it->second.notified;
  alarms_.erase(it);
  return notified;
}

void Escalation::Acknowledged(int sensorId) {
  auto it = alarms_.find(sensorId);
  if (it != alarms_.end()) it->second.acknowledged = true;
}

std::vector<DueStep> Escalation::Due(const EscalationSettings& s) {
  const QDateTime now = clock_();
  std::vector<DueStep> due;
  for (auto& [id, a] : alarms_) {
    if (a.acknowledged) continue;
    if (!a.notified) {
      if (a.began.secsTo(now) < qint64(a.delayMinutes) * 60) continue;
      a.notified = true;
      a.firstSent = a.lastSent = now;
      due.push_back({id, Step::kFirst, a.line, a.began});
      continue;
    }
    if (s.escalateMinutes > 0 && !a.escalated &&
        a.firstSent.secsTo(now) >= qint64(s.escalateMinutes) * 60) {
      a.escalated = true;
      a.lastSent = now;
      due.push_back({id, Step::kEscalate, a.line, a.began});
      continue;
    }
    if (s.repeatMinutes > 0 && a.lastSent.secsTo(now) >= qint64(s.repeatMinutes) * 60) {
      a.lastSent = now;
      due.push_back({id, Step::kRepeat, a.line, a.began});
    }
  }
  return due;
}

}  // namespace alarms
