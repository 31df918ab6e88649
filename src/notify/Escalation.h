#pragma once
// When an alarm is notified: after its device's delay, again every repeat interval while nobody
// acknowledges it, and to the second list of recipients once the escalation time has passed.
// Everything stops on acknowledgement or when the alarm ends. A plain class: the caller tells it
// what happened and asks it what is due, on a clock it gives (tests give their own).
#include <QDateTime>
#include <QString>
#include <functional>
#include <map>
#include <vector>

namespace alarms {

struct EscalationSettings {
  int repeatMinutes = 0;    // 0: no repeat
  int escalateMinutes = 0;  // 0: no escalation
  QString secondRecipients;
};

enum class Step {
  kFirst,     // the alarm has lasted its delay: the first notification
  kRepeat,    // still unacknowledged after another repeat interval
  kEscalate,  // unacknowledged after the escalation time: also to the second list
};

struct DueStep {
  int sensorId = 0;
  Step step = Step::kFirst;
  QString line;  // the notification line of the transition that began the alarm
  QDateTime began;
};

class Escalation {
 public:
  using Clock = std::function<QDateTime()>;
  explicit Escalation(Clock clock) : clock_(std::move(clock)) {}

  // An alarm or error of the device began now (a new one replaces an older one). True when it
  // has no delay: the caller notifies it at once, as its first notification.
  bool Began(int sensorId, int delayMinutes, const QString& line);
  // The alarm ended. True when its first notification went out, so its end is worth telling
  // too; false when it ended within its delay (then nobody hears of it).
  bool Ended(int sensorId);
  // Someone took the alarm: nothing more goes out for it, not even a first notification still
  // held back by the delay.
  void Acknowledged(int sensorId);
  bool Active(int sensorId) const { return alarms_.count(sensorId) != 0; }

  // What is due now, each step at most once per call, in device id order. Repeat and
  // escalation count from the alarm's first notification.
  std::vector<DueStep> Due(const EscalationSettings& s);

 private:
  struct Alarm {
    QDateTime began;
    int delayMinutes = 0;
    QString line;
    bool notified = false;
    bool escalated = false;
    bool acknowledged = false;
    QDateTime firstSent;
    QDateTime lastSent;
  };
  Clock clock_;
  std::map<int, Alarm> alarms_;
};

}  // namespace alarms
