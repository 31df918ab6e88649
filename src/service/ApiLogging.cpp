/*
 * Serves the start, stop and status of logging. Start and stop need the operator role, go through
 * setLogging with the caller's name and answer with the core's running state. Status merges the
 * core's status, its per-device views and its refused-device list. It adds each device's open
 * alarm, read through a short-lived database connection, and a connection that fails to open only
 * leaves the alarms null.
 */
#include "service/ApiLogging.h"

#include <QJsonArray>
#include <memory>

#include "acquisition/LiveTables.h"
#include "core/LoggerCore.h"
#include "notify/AlarmAcks.h"
#include "service/ApiAlarms.h"
#include "storage/Database.h"
#include "web/ApiReplies.h"

namespace {

const QString kStart = QStringLiteral("/api/v1/logging/start");
const QString kStop = QStringLiteral("/api/v1/logging/stop");
const QString kStatus = QStringLiteral("/api/v1/status");
const QString kTimeForm = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QString TimeText(const QDateTime& t) {
  return t.isValid() ? t.toString(kTimeForm) : QString();
}

// "name": why, as the core lists a device it does not read; empty when it reads it.
QString RefusedReason(const QStringList& refused, const QString& name) {
  // Example: for the name Boiler, the line "Boiler": no port gives "not read: no port".
  const QString prefix = QLatin1Char('"') + name + QStringLiteral("\": ");
  for (const QString& line : refused)
    if (line.startsWith(prefix)) return QStringLiteral("not read: ") + line.mid(prefix.size());
  return {};
}

}  // namespace

// Only the three known error codes get their own words; any other code is shown with its number
// and status text.
QString DeviceErrorWords(int error, const QString& statusText) {
  if (error == int(kCommError))
    return QStringLiteral(
        "no answer from the device in time (communication error): check its address or port, "
        "unit id, protocol and the comm timeout");
  if (error == int(kSensorError))
    return QStringLiteral("the device answers but reports a sensor fault (\"%1\")").arg(statusText);
  if (error == int(kSensorCommError))
    return QStringLiteral("the device answers but cannot reach its sensor (\"%1\")")
        .arg(statusText);
  return QStringLiteral("error %1 (\"%2\")").arg(error).arg(statusText);
}

bool ApiLogging::Owns(const QString& path) const {
  return path == kStart || path == kStop || path == kStatus;
}

web::HttpReply ApiLogging::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (r.path == kStatus) {
    // Status is answered to every caller, while start and stop below need the operator role.
    if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("Only GET."));
    return Status();
  }
  if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Only POST."));
  if (auto refused = web::RequireRole(who, accounts::Role::kOperator)) return *refused;
  // Without a setLogging callback nothing changes, but the reply still reports the current state.
  if (deps_.setLogging) deps_.setLogging(who.account.name, r.path == kStart);
  return web::JsonReply(200, Running());
}

QJsonObject ApiLogging::Running() const {
  const web::LoggerStatus s = deps_.core.Status();
  // reason is sent only while logging is stopped; while it runs the reason is empty.
  return {{QStringLiteral("running"), s.running},
          {QStringLiteral("reason"), s.running ? QString() : s.reason}};
}

namespace {

// The device's open alarm with its acknowledgement, or null.
QJsonValue OpenAlarmJson(storage::Connection* db, const DeviceView& v) {
  // State 0 needs no lookup. A database error is swallowed and gives null, so the status still
  // answers.
  if (!db || v.state == 0) return QJsonValue();
  try {
    const std::optional<alarms::AlarmRecord> a = alarms::OpenAlarm(*db, v.sensorId, v.state);
    if (a) return AlarmJson(*a, v.name);
  } catch (const storage::DbError&) {
  }
  return QJsonValue();
}

}  // namespace

web::HttpReply ApiLogging::Status() const {
  QJsonObject o = Running();
  o.insert(QStringLiteral("last_pass"), TimeText(deps_.core.Status().lastPass));
  const QStringList refused = deps_.core.RefusedDevices();
  std::unique_ptr<storage::Connection> db;  // for the open alarms and their acknowledgement
  try {
    db = std::make_unique<storage::Connection>(QStringLiteral("ApiStatusConnection"),
                                               deps_.dbPath);
  } catch (const storage::DbError&) {
  }
  QJsonArray devices;
  for (const DeviceView& v : deps_.core.Views()) {
    // value is null unless the device was read and had no error.
    const bool measured = v.read && v.error == 0;
    QString reason = RefusedReason(refused, v.name);
    // The core's refusal wins. Otherwise a read error uses the device's own reason, or words built
    // from its error code.
    if (reason.isEmpty() && v.read && v.error != 0)
      reason = v.reason.isEmpty() ? DeviceErrorWords(v.error, v.statusText) : v.reason;
    devices.append(QJsonObject{
        {QStringLiteral("id"), v.sensorId},
        {QStringLiteral("name"), v.name},
        {QStringLiteral("units"), v.units},
        {QStringLiteral("value"), measured ? QJsonValue(v.value) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("state"), v.state},
        {QStringLiteral("status"), v.statusText},
        {QStringLiteral("time"), TimeText(v.time)},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("alarm"), OpenAlarmJson(db.get(), v)}});
  }
  o.insert(QStringLiteral("devices"), devices);
  return web::JsonReply(200, o);
}
