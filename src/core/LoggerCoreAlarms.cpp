// The core's side of alarm notifications: the delay, repeats and escalation of each device's
// alarm (alarms::Escalation), what the conditions and the channels are given, and the alarms
// resumed from the records at the first start.
#include "core/LoggerCore.h"
#include "notify/AlarmAcks.h"
#include "notify/Conditions.h"
#include "notify/Notifier.h"
#include "storage/Database.h"

// A transition's notification line goes out now, later (an alarm within its device's delay)
// or never (an alarm that ended within its delay, and that end), in every mail mode and on
// every channel; the conditions see the transition when it goes out. Its record is stored at
// once whatever happens here.
void LoggerCore::NoteTransition(int sensorId, int code, const QString& line) {
  const NotificationSettings s = notifier_->Settings();
  const bool begins = alarms::IsBeginStatus(code);
  if (begins) {
    auto d = delays_.find(sensorId);
    const int delay = d == delays_.end() ? 0 : d->second;
    if (!escalation_.Began(sensorId, code, delay, line)) return;
  } else if (!escalation_.Ended(sensorId)) {
    return;
  }
  ShowFresh(sensorId, code);
  if (s.SendingEnabled()) pending_.append(line);
  ToChannels(sensorId,
             !begins    ? channels::kEnd
             : code > 0 ? channels::kAlarm
                        : channels::kError,
             EventText(code));
}

void LoggerCore::ShowFresh(int sensorId, int code) {
  auto it = live_.find(sensorId);
  if (it == live_.end()) return;
  it->second.shownEvent = code;
  it->second.freshNotice = true;
}

void LoggerCore::ToChannels(int sensorId, int event, const QString& text) {
  auto it = live_.find(sensorId);
  QDateTime now = QDateTime::currentDateTime();
  now = now.addMSecs(-now.time().msec());
  channelOut_.push_back({event, it == live_.end() ? QString() : it->second.view.name, text, now});
}

// The lines of alarms whose delay has passed, and the reminders of unacknowledged ones; second
// gets the lines for the second list (lock_ held).
QStringList LoggerCore::DueAlarmLines(const alarms::EscalationSettings& s, QStringList& second) {
  QStringList lines;
  QDateTime now = QDateTime::currentDateTime();
  now = now.addMSecs(-now.time().msec());
  for (const alarms::DueStep& d : escalation_.Due(s)) {
    if (d.step == alarms::Step::kFirst) {
      lines.append(d.line);
      auto l = live_.find(d.sensorId);
      const int code = alarms::BeginStatusOfState(l == live_.end() ? 0 : l->second.alarm.state);
      ShowFresh(d.sensorId, code);
      ToChannels(d.sensorId, code > 0 ? channels::kAlarm : channels::kError, EventText(code));
      continue;
    }
    auto it = live_.find(d.sensorId);
    const QString name = it == live_.end() ? QString::number(d.sensorId) : it->second.view.name;
    const QString line = DateTimeText(now) + QLatin1String("   ") + name +
                         QLatin1String("  -  Not acknowledged yet (alarm since ") +
                         DateTimeText(d.began) + QLatin1String("): ") + d.line;
    lines.append(line);
    if (d.step == alarms::Step::kEscalate) second.append(line);
    ToChannels(d.sensorId, channels::kReminder,
               QStringLiteral("Not acknowledged yet (alarm since %1)").arg(DateTimeText(d.began)));
  }
  return lines;
}

void LoggerCore::SetAlarmDelays(std::map<int, int> minutesBySensor) {
  std::lock_guard<std::mutex> g(lock_);
  delays_ = std::move(minutesBySensor);
}

void LoggerCore::ResumeOpenAlarms() {
  std::vector<std::pair<int, alarms::UnfinishedAlarm>> open;
  QDateTime stoppedAt;
  try {
    storage::Connection db(QStringLiteral("AlarmResumeConnection"), dbPath_);
    alarms::SetUpAlarmTables(db);
    stoppedAt = alarms::LastStored(db);
    for (const DeviceRecord& rec : Devices()) {
      const int id = rec[kSensorId].toInt();
      if (auto u = alarms::FindUnfinishedAlarm(db, id)) open.emplace_back(id, *u);
    }
  } catch (const storage::DbError&) {
    return;  // nothing to resume: the alarms start afresh with their next readings
  }
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& [id, u] : open) {
    auto l = live_.find(id);
    if (l == live_.end()) continue;
    auto d = delays_.find(id);
    const QString line = NotificationLine(u.began, l->second.view.name, EventText(u.beginStatus));
    escalation_.Resume(id, u.beginStatus, u.began, d == delays_.end() ? 0 : d->second, line,
                       stoppedAt, u.acknowledged);
  }
}

void LoggerCore::AlarmAcknowledged(int sensorId) {
  std::lock_guard<std::mutex> g(lock_);
  escalation_.Acknowledged(sensorId);
}

void LoggerCore::SetAlarmClock(alarms::Escalation::Clock clock) {
  std::lock_guard<std::mutex> g(lock_);
  escalation_ = alarms::Escalation(std::move(clock));
}
