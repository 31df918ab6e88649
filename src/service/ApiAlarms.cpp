/*
 * Serves the alarm endpoints. Handle holds one lock for each request and dispatches by path and
 * method. On any database error it drops the lazily opened connection, so the next request opens a
 * fresh one, and replies 503. The list and the acknowledgement read alarm records from the
 * database and device views from an AlarmFace, and the same face hands a successful
 * acknowledgement or settings change back to the running logger. Settings are read from the ini
 * file and the alarm_delay table, and a change is written to the file, then the table, then the
 * logger and the audit hook.
 */
#include "service/ApiAlarms.h"

#include <QJsonArray>
#include <QRegularExpression>

#include "accounts/Audit.h"
#include "common/IniFile.h"
#include "core/LoggerCore.h"
#include "notify/AlarmAcks.h"
#include "notify/MailSender.h"
#include "notify/Notifier.h"
#include "storage/Database.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace {

const QString kList = QStringLiteral("/api/v1/alarms");
const QString kSettings = QStringLiteral("/api/v1/settings/alarms");
// At most 18 digits, so the captured record number always fits a long long.
const QRegularExpression kAckPath(QStringLiteral("^/api/v1/alarms/(\\d{1,18})/ack$"));

QString KindText(int status) {
  switch (status) {
    case 3:
      return QStringLiteral("low");
    case 4:
      return QStringLiteral("high");
    case -100:
      return QStringLiteral("communication error");
    case -101:
      return QStringLiteral("sensor error");
    // Any status other than 3, 4, -100 and -101 is shown with this text.
    default:
      return QStringLiteral("sensor communication error");
  }
}

// An absent field yields def; otherwise the value must be a whole number from 0 to
// kMaxEscalationMinutes, so 2.5, -1 or a text all give nullopt.
std::optional<int> Minutes(const QJsonObject& o, const char* name, int def) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (v.isUndefined()) return def;
  if (!v.isDouble() || v.toDouble() != double(v.toInt()) || v.toInt() < 0 ||
      v.toInt() > kMaxEscalationMinutes)
    return std::nullopt;
  return v.toInt();
}

}  // namespace

QJsonObject AlarmJson(const alarms::AlarmRecord& a, const QString& device) {
  // Stays null for an unacknowledged alarm, so "ack" is null and "acknowledged" is false.
  QJsonValue ack;
  if (a.ack)
    ack = QJsonObject{{QStringLiteral("by"), a.ack->actor},
                      {QStringLiteral("at"), a.ack->dt},
                      {QStringLiteral("comment"), a.ack->comment}};
  return {{QStringLiteral("record"), a.recordId},
          {QStringLiteral("device_id"), a.sensorId},
          {QStringLiteral("device"), device},
          {QStringLiteral("kind"), KindText(a.status)},
          {QStringLiteral("status"), a.status},
          {QStringLiteral("began"), a.began},
          {QStringLiteral("value"), a.value},
          {QStringLiteral("acknowledged"), bool(a.ack)},
          {QStringLiteral("ack"), ack}};
}

AlarmFace CoreAlarmFace(LoggerCore& core) {
  AlarmFace f;
  // The lambdas hold core by reference, so core has to outlive the returned face.
  f.views = [&core] { return core.Views(); };
  f.acknowledged = [&core](int id) { core.AlarmAcknowledged(id); };
  f.setDelays = [&core](std::map<int, int> d) { core.SetAlarmDelays(std::move(d)); };
  f.setEscalation = [&core](const alarms::EscalationSettings& e) {
    // Reads the notifier's whole settings and writes them back with only the escalation replaced;
    // CoreChannelApply does the same for one channel.
    NotificationSettings s = core.Notifier().Settings();
    s.escalation = e;
    core.Notifier().SetSettings(s);
  };
  return f;
}

std::function<void(channels::Kind, const channels::ChannelSettings&)> CoreChannelApply(
    LoggerCore& core) {
  return [&core](channels::Kind kind, const channels::ChannelSettings& c) {
    NotificationSettings s = core.Notifier().Settings();
    s.channels[size_t(kind)] = c;
    core.Notifier().SetSettings(s);
  };
}

ApiAlarms::ApiAlarms(AlarmFace face, QString dbPath, QString iniPath, web::ApiContext context)
    : face_(std::move(face)),
      dbPath_(std::move(dbPath)),
      iniPath_(std::move(iniPath)),
      context_(std::move(context)) {}

ApiAlarms::~ApiAlarms() = default;

bool ApiAlarms::Owns(const QString& path) const {
  return path == kList || path == kSettings || kAckPath.match(path).hasMatch();
}

storage::Connection& ApiAlarms::Db() {
  // Opened on first use and kept until a database error resets it.
  if (!db_) db_ = std::make_unique<storage::Connection>(QStringLiteral("ApiAlarms"), dbPath_);
  return *db_;
}

web::HttpReply ApiAlarms::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  std::lock_guard<std::mutex> g(lock_);
  try {
    if (r.path == kList) {
      if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("Use GET."));
      return List();
    }
    if (r.path == kSettings) {
      // The role check comes before the method check, so a non-admin is refused whatever the
      // method.
      if (auto refused = web::RequireRole(who, accounts::Role::kAdmin)) return *refused;
      if (r.method == "GET") return Settings();
      if (r.method == "PUT") return PutSettings(r, who);
      return web::ErrorReply(405, QStringLiteral("Use GET or PUT."));
    }
    // Any other path is handled as an acknowledgement; the method is checked before the operator
    // role.
    if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Use POST."));
    if (auto refused = web::RequireRole(who, accounts::Role::kOperator)) return *refused;
    return Acknowledge(r, who, kAckPath.match(r.path).captured(1).toLongLong());
  } catch (const storage::DbError& e) {
    db_.reset();
    return web::ErrorReply(503, QStringLiteral("The database cannot be used: ") + e.message());
  }
}

web::HttpReply ApiAlarms::List() {
  QJsonArray open;
  QJsonArray devices;
  for (const DeviceView& v : face_.views()) {
    // A device's open alarm is looked up for its current state. Without one, its last alarm is
    // shown, so a client can tell whether it was acknowledged; "alarm" is null only for a device
    // with no alarm record.
    std::optional<alarms::AlarmRecord> a = alarms::OpenAlarm(Db(), v.sensorId, v.state);
    const bool isOpen = a.has_value();
    if (!a) a = alarms::LastAlarm(Db(), v.sensorId);
    if (isOpen) open.append(AlarmJson(*a, v.name));
    devices.append(QJsonObject{
        {QStringLiteral("id"), v.sensorId},
        {QStringLiteral("name"), v.name},
        {QStringLiteral("state"), v.state},
        {QStringLiteral("open"), isOpen},
        {QStringLiteral("alarm"), a ? QJsonValue(AlarmJson(*a, v.name)) : QJsonValue()}});
  }
  return web::JsonReply(200,
                        {{QStringLiteral("alarms"), open}, {QStringLiteral("devices"), devices}});
}

web::HttpReply ApiAlarms::Acknowledge(const web::HttpRequest& r, const web::ApiCaller& who,
                                      long long record) {
  QString why;
  // An empty or blank body counts as an empty object, so the comment is optional.
  const std::optional<QJsonObject> body =
      r.body.trimmed().isEmpty() ? QJsonObject() : web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  const QJsonValue c = body->value(QLatin1String("comment"));
  if (!c.isUndefined() && !c.isString())
    return web::FieldError(QStringLiteral("comment"), QStringLiteral("The comment is a text."));
  // A missing comment becomes an empty text; a given one is trimmed.
  const alarms::AckResult res =
      alarms::Acknowledge(Db(), record, who.account.name, QLatin1String(accounts::kFaceWeb),
                          c.toString().trimmed(), QDateTime::currentDateTime());
  switch (res) {
    case alarms::AckResult::kDone:
      break;
    case alarms::AckResult::kNoRecord:
      return web::ErrorReply(404, alarms::AckResultText(res));
    case alarms::AckResult::kAlreadyAcknowledged:
      return web::ErrorReply(409, alarms::AckResultText(res));
    case alarms::AckResult::kCommentTooLong:
      return web::FieldError(QStringLiteral("comment"), alarms::AckResultText(res));
    case alarms::AckResult::kNotAnAlarm:
      return web::FieldError(QStringLiteral("record"), alarms::AckResultText(res));
  }
  const alarms::AlarmRecord a = *alarms::AlarmById(Db(), record);
  // device stays empty when no current device has the record's sensor id.
  QString device;
  for (const DeviceView& v : face_.views()) {
    if (v.sensorId != a.sensorId) continue;
    device = v.name;
    const auto open = alarms::OpenAlarm(Db(), v.sensorId, v.state);
    // The logger is told only when the acknowledged record is still the device's open alarm;
    // acknowledging an older alarm changes nothing there.
    if (open && open->recordId == record) face_.acknowledged(v.sensorId);
  }
  return web::JsonReply(200, {{QStringLiteral("alarm"), AlarmJson(a, device)}});
}

web::HttpReply ApiAlarms::Settings() {
  // Reads the stored file and table rather than the running notifier.
  IniFile ini(iniPath_);
  const NotificationSettings s = NotificationSettingsFile(ini).Read();
  QJsonArray delays;
  for (const auto& [id, minutes] : alarms::AllDelays(Db()))
    delays.append(
        QJsonObject{{QStringLiteral("device_id"), id}, {QStringLiteral("minutes"), minutes}});
  return web::JsonReply(200, {{QStringLiteral("repeat_minutes"), s.escalation.repeatMinutes},
                              {QStringLiteral("escalate_minutes"), s.escalation.escalateMinutes},
                              {QStringLiteral("second_recipients"), s.escalation.secondRecipients},
                              {QStringLiteral("delays"), delays}});
}

web::HttpReply ApiAlarms::PutSettings(const web::HttpRequest& r, const web::ApiCaller& who) {
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  IniFile ini(iniPath_);
  NotificationSettingsFile file(ini);
  // A key error of the settings file refuses the change with 409 before anything is read.
  if (!file.keyError().isEmpty()) return web::ErrorReply(409, file.keyError());
  // Starts from the stored values, so fields the body leaves out keep their values.
  alarms::EscalationSettings e = file.Read().escalation;
  const auto repeat = Minutes(*body, "repeat_minutes", e.repeatMinutes);
  const auto escalate = Minutes(*body, "escalate_minutes", e.escalateMinutes);
  const QString range = QStringLiteral("Whole minutes from 0 to %1.").arg(kMaxEscalationMinutes);
  if (!repeat) return web::FieldError(QStringLiteral("repeat_minutes"), range);
  if (!escalate) return web::FieldError(QStringLiteral("escalate_minutes"), range);
  const QJsonValue second = body->value(QLatin1String("second_recipients"));
  if (!second.isUndefined() && !second.isString())
    return web::FieldError(QStringLiteral("second_recipients"), QStringLiteral("A text."));
  // A blank list is not checked; a non-empty one must pass the recipient check.
  if (const QString list = second.toString().trimmed(); !list.isEmpty())
    if (const QString bad = CheckRecipients(list); !bad.isEmpty())
      return web::FieldError(QStringLiteral("second_recipients"), bad);
  std::map<int, int> delays;
  // Without a "delays" field, the stored delays are kept as they are.
  for (const auto& [id, minutes] : alarms::AllDelays(Db())) delays[id] = minutes;
  const QJsonValue list = body->value(QLatin1String("delays"));
  if (!list.isUndefined()) {
    if (!list.isArray())
      return web::FieldError(QStringLiteral("delays"), QStringLiteral("A list."));
    // A given list replaces every stored delay. Each entry needs a device_id above 0 and minutes
    // in range, and 0 minutes turns a device off by leaving it out. For example,
    // [{"device_id":7,"minutes":0},{"device_id":9,"minutes":15}] stores only 9 with 15 minutes,
    // and a repeated device_id keeps its last value.
    delays.clear();
    for (const QJsonValue& d : list.toArray()) {
      // minutes has no default here: -1 for an absent field makes the entry fail, and an entry
      // that is not an object reads as empty and fails too.
      const auto m = Minutes(d.toObject(), "minutes", -1);
      const int id = d.toObject().value(QLatin1String("device_id")).toInt(0);
      if (!m || *m < 0 || id <= 0) return web::FieldError(QStringLiteral("delays"), range);
      if (*m > 0) delays[id] = *m;
    }
  }
  e.repeatMinutes = *repeat;
  e.escalateMinutes = *escalate;
  // Replaced only when given; an empty text clears the second recipients.
  if (second.isString()) e.secondRecipients = second.toString().trimmed();
  file.WriteEscalation(e);
  ini.Flush();
  {
    storage::Transaction tx(Db());
    // The delay table is emptied and refilled before the commit, so it ends up holding exactly the
    // map above.
    Db().Exec("delete from alarm_delay;");
    for (const auto& [id, minutes] : delays) alarms::SetDelayMinutes(Db(), id, minutes);
    tx.Commit();
  }
  face_.setEscalation(e);
  face_.setDelays(delays);
  if (context_.audit) {
    // The audit shows second_recipients only when the body carried that field.
    QJsonObject after = body->contains(QLatin1String("second_recipients"))
                            ? QJsonObject{{QStringLiteral("second_recipients"), e.secondRecipients}}
                            : QJsonObject{};
    after.insert(QStringLiteral("repeat_minutes"), e.repeatMinutes);
    after.insert(QStringLiteral("escalate_minutes"), e.escalateMinutes);
    after.insert(QStringLiteral("delays"), alarms::DelaysJson(delays));
    context_.audit({who.account.name, QLatin1String(accounts::kActionSettingsChange),
                    QStringLiteral("settings/alarms"), after});
  }
  // Replies with the settings as they are now stored.
  return Settings();
}
