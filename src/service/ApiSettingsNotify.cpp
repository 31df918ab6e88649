// The mail, MQTT and conditions settings of ApiSettings, and the two tests.
#include <QJsonArray>
#include <set>

#include "common/IniFile.h"
#include "mqtt/BrokerCheck.h"
#include "mqtt/MqttSettings.h"
#include "notify/ConditionStore.h"
#include "notify/MailSender.h"
#include "notify/NotificationSettings.h"
#include "service/ApiFields.h"
#include "service/ApiSettings.h"
#include "storage/Database.h"
#include "web/ApiReplies.h"

namespace {

// The index in this list is the stored mailOption. Mail answers an empty string for an index
// outside the list, and kGroupings works the same way for grouping.
const QStringList kMailOptions{"off", "immediately", "conditions"};
const QStringList kGroupings{"all_in_one", "per_condition", "per_event"};
const QStringList kMailTls{"starttls", "implicit"};  // by MailTls
const QString kMs = QStringLiteral("MS");
// The test mail's account gets two timeouts of this many seconds and one of twice that (30). The
// broker check gets it in milliseconds (15000).
constexpr int kTestTimeoutS = 15;

}  // namespace

// The stored password is never returned, only whether one exists. problem carries the settings
// file's key error, which is empty when there is none.
QJsonObject ApiSettings::Mail(IniFile& ini) const {
  NotificationSettingsFile file(ini);
  const NotificationSettings s = file.Read();
  return {{"option", kMailOptions.value(s.mailOption)},
          {"grouping", kGroupings.value(s.grouping)},
          {"host", s.mail.host},
          {"port", s.mail.port},
          {"tls", kMailTls.value(s.mail.tls)},
          {"user", s.mail.userName},
          {"recipients", s.mail.recipients},
          {"ca_file", ini.ReadString(kMs, QStringLiteral("CA_FILE"))},
          {"password_set", !s.mail.password.isEmpty()},
          {"problem", file.keyError()}};
}

// Fields missing from the body keep the values read here. The checks then run in order, and the
// first failure stops the PUT before anything is written. The order is: the file's key error, a
// host that SplitHostPort rejects, bad recipients, and finally sending switched on without a host
// or without recipients.
void ApiSettings::PutMail(IniFile& ini, const QJsonObject&, BodyFields& f) const {
  NotificationSettingsFile file(ini);
  NotificationSettings s = file.Read();
  QString caFile = ini.ReadString(kMs, QStringLiteral("CA_FILE"));
  f.Choice("option", s.mailOption, kMailOptions);
  f.Choice("grouping", s.grouping, kGroupings);
  f.Text("host", s.mail.host);
  f.Int("port", s.mail.port, {0, 65535});  // 0: the host's ":port", else the protocol's
  f.Choice("tls", s.mail.tls, kMailTls);
  f.Text("user", s.mail.userName);
  f.Text("recipients", s.mail.recipients);
  f.Text("ca_file", caFile);
  f.Text("password", s.mail.password);  // missing: the stored one stays
  if (f.Failed()) return;
  if (!file.keyError().isEmpty()) return f.Fail(QStringLiteral("password"), file.keyError());
  // Host and recipients are checked only when given, so both may stay empty while sending is off.
  if (!s.mail.host.trimmed().isEmpty() && !SplitHostPort(s.mail.host.trimmed()).ok)
    return f.Fail(QStringLiteral("host"),
                  QStringLiteral("A host name or address; the port has its own field."));
  if (!s.mail.recipients.trimmed().isEmpty())
    if (const QString bad = CheckRecipients(s.mail.recipients); !bad.isEmpty())
      return f.Fail(QStringLiteral("recipients"), bad);
  if (s.SendingEnabled() && s.mail.host.trimmed().isEmpty())
    return f.Fail(QStringLiteral("host"), QStringLiteral("Sending needs the mail server."));
  if (s.SendingEnabled() && s.mail.recipients.trimmed().isEmpty())
    return f.Fail(QStringLiteral("recipients"), QStringLiteral("Sending needs a recipient."));
  // CA_FILE is stored trimmed, next to the values the settings file class writes.
  file.Write(s);
  ini.WriteString(kMs, QStringLiteral("CA_FILE"), caFile.trimmed());
}

// A key error, when present, replaces s.Problem() in problem.
QJsonObject ApiSettings::Mqtt(const IniFile& ini) const {
  QString keyError;
  const MqttSettings s = ReadMqttSettings(ini, &keyError);
  return {{"enabled", s.enabled},
          {"host", s.host},
          {"port", s.port},
          {"tls", s.tls},
          {"ca_file", s.caFile},
          {"client_id", s.clientId},
          {"user", s.user},
          {"password_set", !s.password.isEmpty()},
          {"topic_prefix", s.topicPrefix},
          {"discovery", s.discovery},
          {"problem", keyError.isEmpty() ? s.Problem() : keyError}};
}

// The checks of the MQTT dialog's OK button.
void ApiSettings::PutMqtt(IniFile& ini, const QJsonObject&, BodyFields& f) const {
  // Fields missing from the body keep their stored values. After the key error check, ParseBroker
  // combines the host text with the port field. The host it returns replaces s.host, and a
  // returned host that still contains a colon is refused.
  QString keyError;
  MqttSettings s = ReadMqttSettings(ini, &keyError);
  f.Bool("enabled", s.enabled);
  f.Text("host", s.host);
  f.Int("port", s.port, {1, 65535});
  f.Bool("tls", s.tls);
  f.Text("ca_file", s.caFile);
  f.Text("client_id", s.clientId);
  f.Text("user", s.user);
  f.Text("topic_prefix", s.topicPrefix);
  f.Bool("discovery", s.discovery);
  f.Text("password", s.password);
  if (f.Failed()) return;
  if (!keyError.isEmpty()) return f.Fail(QStringLiteral("password"), keyError);
  QString host;
  int port = 0;
  if (!ParseBroker(s.host.trimmed(), s.port, host, port) || host.contains(':'))
    return f.Fail(QStringLiteral("host"),
                  QStringLiteral("Enter the broker's host name or address."));
  s.host = host;
  s.topicPrefix = s.topicPrefix.trimmed();
  // The problem text is turned into a sentence: its first letter is raised to upper case and a
  // full stop is added, so "too long" would read "Too long.".
  if (const QString problem = TopicPrefixProblem(s.topicPrefix); !problem.isEmpty())
    return f.Fail(QStringLiteral("topic_prefix"), problem.at(0).toUpper() + problem.mid(1) + '.');
  s.clientId = s.clientId.trimmed();
  if (s.clientId.isEmpty())
    return f.Fail(QStringLiteral("client_id"), QStringLiteral("Enter a client id."));
  s.caFile = s.caFile.trimmed();
  // Host, topic prefix, client id and CA file are stored trimmed, and an empty client id was
  // refused above.
  WriteMqttSettings(ini, s);
}

QJsonObject ApiSettings::Conditions() const {
  // Opens its own ConditionStore on the database on each call. alarm_kinds lists the texts whose
  // indexes are the events' alarm values.
  ConditionStore store(deps_.dbPath);
  QJsonArray devices, conditions;
  for (const SensorItem& d : store.Sensors())
    devices.append(QJsonObject{{"id", d.id}, {"name", d.name}});
  for (const ConditionItem& c : store.Conditions()) {
    QJsonArray events;
    for (const ConditionEventItem& e : store.Events(c.id))
      events.append(QJsonObject{{"device_id", e.sensorId}, {"device", e.name}, {"alarm", e.alarm}});
    conditions.append(QJsonObject{{"id", c.id}, {"name", c.name}, {"events", events}});
  }
  return {{"conditions", conditions},
          {"devices", devices},
          {"alarm_kinds", QJsonArray::fromStringList(AlarmKindTexts())}};
}

// The whole list anew, in one transaction: names unique and not empty, each event on a device
// that exists with an alarm kind of the list.
void ApiSettings::PutConditions(const QJsonObject& body, BodyFields& f) const {
  // The whole list is validated before the store is changed, so one bad entry leaves the stored
  // conditions as they were. Names are compared after trimming, so "Cold" and " Cold " collide.
  if (!body.value(QLatin1String("conditions")).isArray())
    return f.Fail(QStringLiteral("conditions"), QStringLiteral("A list of conditions."));
  ConditionStore store(deps_.dbPath);
  if (!store.IsOpen()) return f.Fail(QStringLiteral("conditions"), store.openError());
  std::set<long long> devices;
  for (const SensorItem& d : store.Sensors()) devices.insert(d.id);
  const QJsonArray list = body.value(QLatin1String("conditions")).toArray();
  std::set<QString> names;
  const int kinds = int(AlarmKindTexts().size());
  for (int i = 0; i < list.size(); ++i) {
    const QString at = QStringLiteral("conditions[%1].").arg(i);
    const QString name = list[i].toObject().value(QLatin1String("name")).toString().trimmed();
    if (name.isEmpty() || !names.insert(name).second)
      return f.Fail(at + "name", QStringLiteral("A name of its own, not empty."));
    for (const QJsonValue& e : list[i].toObject().value(QLatin1String("events")).toArray()) {
      // Each device_id must be one of the ids in the store's sensor list read just above.
      if (!devices.count(e.toObject().value(QLatin1String("device_id")).toInteger(-1)))
        return f.Fail(at + "events", QStringLiteral("A device_id of the device list."));
      const int alarm = e.toObject().value(QLatin1String("alarm")).toInt(-1);
      // A missing or non-numeric alarm reads as -1 and is refused. With n kinds, the valid values
      // are 0 to n-1, as the message states.
      if (alarm < 0 || alarm >= kinds)
        return f.Fail(at + "events", QStringLiteral("An alarm from 0 to %1 (%2).")
                                         .arg(kinds - 1)
                                         .arg(AlarmKindTexts().join(", ")));
    }
  }
  // Guard returns the message of a DbError thrown inside the lambda, and an empty text when the
  // lambda finishes. AddCondition and AddEvent errors are thrown as DbError, so Commit is not
  // reached after any of them.
  const QString err = storage::Guard([&] {
    storage::Transaction t(*store.connection());
    // The stored conditions are deleted and the list is inserted anew, so each PUT replaces them
    // all, and an empty list leaves none.
    store.DeleteAllConditions();
    for (const QJsonValue& c : list) {
      const QJsonObject o = c.toObject();
      if (QString e = store.AddCondition(o.value(QLatin1String("name")).toString().trimmed());
          !e.isEmpty())
        throw storage::DbError(1, e);
      // The id of the condition just added, to which its events are attached.
      const long long id = store.connection()->LastInsertId();
      for (const QJsonValue& e : o.value(QLatin1String("events")).toArray())
        if (QString why = store.AddEvent(e.toObject().value(QLatin1String("device_id")).toInteger(),
                                         id, e.toObject().value(QLatin1String("alarm")).toInt());
            !why.isEmpty())
          throw storage::DbError(1, why);
    }
    t.Commit();
  });
  if (!err.isEmpty()) f.Fail(QStringLiteral("conditions"), err);
}

// lock_ is held only while the settings are read. Sending happens after it is released, so a slow
// mail server does not block other settings requests.
web::HttpReply ApiSettings::MailTest() {
  NotificationSettings s;
  {
    std::lock_guard<std::mutex> g(lock_);
    IniFile ini(deps_.iniPath);
    s = NotificationSettingsFile(ini).Read();
  }
  // Missing settings, a failed send and a successful send all answer 200; ok and the message tell
  // them apart.
  if (s.mail.host.trimmed().isEmpty() || s.mail.recipients.trimmed().isEmpty())
    return web::JsonReply(
        200,
        {{"ok", false}, {"message", QStringLiteral("Set the mail server and a recipient first.")}});
  MailAccount account{s.mail, s.caFile, kTestTimeoutS, kTestTimeoutS, 2 * kTestTimeoutS};
  MailSender sender;
  const QString why = sender.SendBatch(
      account, {{QStringLiteral("This is a test mail from Climora: the mail settings work.")}});
  return web::JsonReply(
      200, {{"ok", why.isEmpty()},
            {"message", why.isEmpty() ? QStringLiteral("The test mail was sent.") : why}});
}

// Tests the stored broker settings rather than a request body. Like MailTest, it holds lock_ only
// while reading and answers 200 with ok and a message.
web::HttpReply ApiSettings::MqttTest() {
  MqttSettings s;
  {
    std::lock_guard<std::mutex> g(lock_);
    s = ReadMqttSettings(IniFile(deps_.iniPath));
  }
  const QString why = CheckBrokerConnection(s, kTestTimeoutS * 1000);
  return web::JsonReply(
      200,
      {{"ok", why.isEmpty()},
       {"message", why.isEmpty() ? QStringLiteral("The broker accepted the connection.") : why}});
}
