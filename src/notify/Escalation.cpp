#include "notify/Escalation.h"

namespace alarms {

bool Escalation::Began(int sensorId, int code, int delayMinutes, const QString& line) {
  auto it = alarms_.find(sensorId);
  if (it != alarms_.end() && it->second.resumed && it->second.code == code) {
    it->second.resumed = false;
    it->second.catchUp = true;
    return false;
  }
  Alarm a;
  a.began = clock_();
  a.code = code;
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

void Escalation::Resume(int sensorId, int code, const QDateTime& began, int delayMinutes,
                        const QString& line, const QDateTime& stoppedAt, bool acknowledged) {
  Alarm a;
  a.began = began;
  a.code = code;
  a.delayMinutes = std::max(0, delayMinutes);
  a.line = line;
  a.resumed = true;
  a.stoppedAt = stoppedAt;
  a.acknowledged = acknowledged;
  a.notified = acknowledged;  // someone took it, so it was told: its end is told too
  alarms_[sensorId] = a;
}

void Escalation::Read(int sensorId) {
  auto it = alarms_.find(sensorId);
  if (it != alarms_.end() && it->second.resumed) alarms_.erase(it);
}

bool Escalation::Held(int sensorId) const {
  auto it = alarms_.find(sensorId);
  return it != alarms_.end() && !it->second.notified;
}

// The clock of a confirmed resumed alarm, counted from its beginning: the first notice after
// its delay, the escalation after escalateMinutes more, repeats every repeatMinutes since the
// later of the two. True (step set) when one of them fell due after stoppedAt: the one notice
// for the time nothing ran.
bool Escalation::CatchUp(Alarm& a, const EscalationSettings& s, const QDateTime& now, Step& step) {
  a.catchUp = false;
  const QDateTime first = a.began.addSecs(qint64(a.delayMinutes) * 60);
  if (now < first) return false;  // still within its delay: Due notifies it at its time
  const QDateTime escalateAt = first.addSecs(qint64(s.escalateMinutes) * 60);
  a.notified = true;
  a.firstSent = first;
  a.escalated = s.escalateMinutes > 0 && escalateAt <= now;
  const QDateTime anchor = a.escalated ? escalateAt : first;
  const qint64 every = qint64(s.repeatMinutes) * 60;
  a.lastSent = every > 0 ? anchor.addSecs(anchor.secsTo(now) / every * every) : anchor;
  if (a.stoppedAt.isValid() && a.lastSent <= a.stoppedAt) return false;  // told before the stop
  const auto missed = [&](const QDateTime& t) { return !a.stoppedAt.isValid() || t > a.stoppedAt; };
  step = a.escalated && missed(escalateAt) ? Step::kEscalate
         : missed(first)                   ? Step::kFirst
                                           : Step::kRepeat;
  return true;
}

void Escalation::Acknowledged(int sensorId) {
  auto it = alarms_.find(sensorId);
  if (it != alarms_.end()) it->second.acknowledged = true;
}

std::vector<DueStep> Escalation::Due(const EscalationSettings& s) {
  const QDateTime now = clock_();
  std::vector<DueStep> due;
  for (auto& [id, a] : alarms_) {
    if (a.acknowledged || a.resumed) continue;
    Step step;
    if (a.catchUp) {
      if (CatchUp(a, s, now, step)) due.push_back({id, step, a.line, a.began});
      continue;
    }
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
