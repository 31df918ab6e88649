#pragma once
// The alarms under /api/v1/: the open alarms and their acknowledgements, acknowledging one, and
// the repeat, escalation and delay settings.
//
// GET  alarms (viewer) -> {"alarms":[Alarm], "devices":[{"id","name","state","open","alarm"}]}
//      Alarm = {"record","device_id","device","kind","status","began","value","acknowledged",
//      "ack":{"by","at","comment"}|null}; a device's "alarm" is its open alarm ("open": true)
//      or, back to OK, its last one, so a face shows whether it was acknowledged.
// POST alarms/{record}/ack (operator) {"comment"} -> {"alarm":Alarm}; 404 no such record,
//      409 already acknowledged, 422 not an alarm or a comment too long.
// GET/PUT settings/alarms (admin) {"repeat_minutes","escalate_minutes","second_recipients",
//      "delays":[{"device_id","minutes"}]} (minutes 0..1440, 0 off).
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/CoreObserver.h"
#include "notify/AlarmAcks.h"
#include "notify/NotificationSettings.h"
#include "web/ApiResource.h"

namespace storage {
class Connection;
}

// What the resource needs of the logger.
// An alarm as the API shows it: its record, device, kind, value and acknowledgement.
QJsonObject AlarmJson(const alarms::AlarmRecord& a, const QString& device);

struct AlarmFace {
  std::function<std::vector<DeviceView>()> views;
  std::function<void(int sensorId)> acknowledged;  // the device's current alarm was taken
  std::function<void(std::map<int, int>)> setDelays;
  std::function<void(const alarms::EscalationSettings&)> setEscalation;
};

class LoggerCore;
AlarmFace CoreAlarmFace(LoggerCore& core);
// Hands a changed channel to the running logger's notifier.
std::function<void(channels::Kind, const channels::ChannelSettings&)> CoreChannelApply(
    LoggerCore& core);

class ApiAlarms : public web::ApiResource {
 public:
  ApiAlarms(AlarmFace face, QString dbPath, QString iniPath, web::ApiContext context);
  ~ApiAlarms() override;
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply List();
  web::HttpReply Acknowledge(const web::HttpRequest& r, const web::ApiCaller& who,
                             long long record);
  web::HttpReply Settings();
  web::HttpReply PutSettings(const web::HttpRequest& r, const web::ApiCaller& who);
  storage::Connection& Db();

  AlarmFace face_;
  QString dbPath_;
  QString iniPath_;
  web::ApiContext context_;
  std::mutex lock_;
  std::unique_ptr<storage::Connection> db_;
};
