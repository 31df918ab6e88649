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

  // An alarm or error of the device began now with record code `code` (a new one replaces an
  // older one). True when it has no delay: the caller notifies it at once, as its first
  // notification. The same kind of alarm resumed at the start (Resume) is not new: it goes on,
  // on its own clock, and false is returned.
  bool Began(int sensorId, int code, int delayMinutes, const QString& line);
  // An alarm that was open when the logging last stopped (from the records), acknowledged or
  // not, began at `began`; stoppedAt is the last moment anything was stored then. It waits for
  // the device's first reading: a reading that begins the same kind again confirms it (Began),
  // any other drops it (Read). Once confirmed, its repeat and escalation go on from `began` as
  // if the logging had never stopped, and of the notices that fell due while it was stopped
  // one is sent (the escalation when it fell due then, else the first notice, else a repeat).
  void Resume(int sensorId, int code, const QDateTime& began, int delayMinutes, const QString& line,
              const QDateTime& stoppedAt, bool acknowledged);
  // The device's reading was judged: a resumed alarm it did not confirm is forgotten.
  void Read(int sensorId);
  // An alarm within its delay (or resumed and not yet confirmed): nobody has heard of it yet.
  bool Held(int sensorId) const;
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
    int code = 0;
    QString line;
    bool resumed = false;  // from the records, waiting for its device's first reading
    bool catchUp = false;  // resumed and confirmed: Due works out its clock
    QDateTime stoppedAt;
    bool notified = false;
    bool escalated = false;
    bool acknowledged = false;
    QDateTime firstSent;
    QDateTime lastSent;
  };
  static bool CatchUp(Alarm& a, const EscalationSettings& s, const QDateTime& now, Step& step);
  Clock clock_;
  std::map<int, Alarm> alarms_;
};

}  // namespace alarms
