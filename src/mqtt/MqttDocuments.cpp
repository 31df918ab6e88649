/*
 * Builds the MQTT topic names and JSON payloads. State, record and discovery documents are written
 * with JsonWriter in a fixed key order. Name and units come from an optional DeviceInfo and are
 * empty strings when it is null. A discovery document points Home Assistant at the device's state
 * topic and at the status topic for availability. It derives the unit, device class and display
 * precision from the device's settings.
 */
#include "mqtt/MqttDocuments.h"

#include "common/Version.h"
#include "storage/Database.h"
#include "web/JsonWriter.h"

namespace mqtt {

namespace {

void WriteDeviceNames(JsonWriter& w, const DeviceInfo* device) {
  w.Key("name").String(device ? device->name : QString());
  w.Key("units").String(device ? device->units : QString());
}

struct HaUnit {
  const char* deviceClass = nullptr;  // none: a plain measurement
  QString unit;
};

// Home Assistant accepts a device class only with its own unit texts.
HaUnit HaUnitFor(const DeviceInfo& d) {
  const QString u = d.units.trimmed();
  if (d.measurementType == QLatin1String("Temperature")) {
    // The degree sign and a lower-case "deg" are stripped before comparing, so "°C", "deg C" and
    // "c" all map to °C. Kelvin matches only an upper-case "K".
    const QString bare = QString(u).remove(QChar(0x00b0)).remove(QLatin1String("deg")).trimmed();
    if (bare.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0) return {"temperature", "°C"};
    if (bare.compare(QLatin1String("F"), Qt::CaseInsensitive) == 0) return {"temperature", "°F"};
    if (bare == QLatin1String("K")) return {"temperature", "K"};
  } else if (d.measurementType == QLatin1String("Humidity") && u.startsWith('%')) {
    return {"humidity", "%"};
  }
  // Any other unit passes through trimmed and without a device class; for example, a pressure in
  // "hPa" stays "hPa".
  return {nullptr, u};
}

int Decimals(const QString& format) {
  // Counts the characters after the first dot: "0.00" gives 4 - 1 - 1 = 2, and "0" gives 0.
  const qsizetype dot = format.indexOf('.');
  return dot < 0 ? 0 : int(format.size() - dot - 1);
}

}  // namespace

QByteArray StatusTopic(const QString& prefix) {
  return (prefix + QStringLiteral("/status")).toUtf8();
}

QByteArray StateTopic(const QString& prefix, int deviceId) {
  return (prefix + QStringLiteral("/device/%1/state").arg(deviceId)).toUtf8();
}

QByteArray RecordTopic(const QString& prefix, int deviceId) {
  return (prefix + QStringLiteral("/device/%1/record").arg(deviceId)).toUtf8();
}

QString DiscoveryNode(const QString& clientId) {
  QString n = clientId;
  for (QChar& c : n)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '_' && c != '-') c = '_';
  return n;
}

QByteArray DiscoveryTopic(const QString& node, int deviceId) {
  return QStringLiteral("homeassistant/sensor/%1/%2/config").arg(node).arg(deviceId).toUtf8();
}

const char* AlarmStateText(int alarmState) {
  static const char* const kTexts[] = {"normal",       "low alarm",
                                       "high alarm",   "communication error",
                                       "sensor error", "sensor communication error"};
  // Any state outside 0..5 gives "unknown" instead of reading past the six texts.
  return alarmState >= 0 && alarmState <= 5 ? kTexts[alarmState] : "unknown";
}

const char* RecordKind(int status) {
  if (status <= -100) return "error";
  // -100 and below is an error, 3 and up is a transition, and every other code, including
  // negatives above -100, counts as periodic.
  return status >= 3 ? "transition" : "periodic";
}

QByteArray StateDocument(const DeviceState& s, const DeviceInfo* device) {
  JsonWriter w;
  w.BeginObject().Key("id").Int(s.id);
  WriteDeviceNames(w, device);
  w.Key("value");
  // The value is written only when present and for states 0..2. The three error states give null
  // even when a value exists.
  if (s.value && s.alarmState < 3)
    w.Double(*s.value);
  else
    w.Null();
  w.Key("status").String(s.statusText).Key("alarm").Int(s.alarmState);
  w.Key("alarm_text").String(QString::fromLatin1(AlarmStateText(s.alarmState)));
  w.Key("time");
  if (s.time.isValid())
    w.DateTime(s.time);
  else
    w.Null();
  return w.EndObject().Take();
}

QByteArray RecordDocument(const RecordRow& r, const DeviceInfo* device) {
  JsonWriter w;
  w.BeginObject().Key("id").Int(r.id).Key("sensor_id").Int(r.sensorId);
  WriteDeviceNames(w, device);
  // The stored local-time text is parsed back; text that does not parse gives a null time.
  const QDateTime t = storage::ParseDateTime(r.dt);
  w.Key("time");
  if (t.isValid())
    w.DateTime(t);
  else
    w.Null();
  w.Key("value");
  if (r.status > -100)
    w.Double(r.value);
  else
    w.Null();
  w.Key("status").Int(r.status).Key("alarm").Int(r.alarm);
  w.Key("kind").String(QString::fromLatin1(RecordKind(r.status)));
  w.Key("alarm_began").Int(r.alarm);
  return w.EndObject().Take();
}

QByteArray DiscoveryDocument(const DeviceInfo& d, const QString& prefix, const QString& node,
                             const QString& loggerName) {
  const HaUnit u = HaUnitFor(d);
  const QString status = QString::fromUtf8(StatusTopic(prefix));
  JsonWriter w;
  w.BeginObject().Key("name").String(d.name);
  w.Key("unique_id").String(QStringLiteral("%1_%2").arg(node).arg(d.id));
  w.Key("state_topic").String(QString::fromUtf8(StateTopic(prefix, d.id)));
  // Home Assistant takes the number from the state JSON's "value". The same topic is also used as
  // the attributes topic, so the document's other keys become sensor attributes.
  w.Key("value_template").String(QStringLiteral("{{ value_json.value }}"));
  w.Key("json_attributes_topic").String(QString::fromUtf8(StateTopic(prefix, d.id)));
  if (!u.unit.isEmpty()) w.Key("unit_of_measurement").String(u.unit);
  if (u.deviceClass) w.Key("device_class").String(QString::fromLatin1(u.deviceClass));
  w.Key("state_class").String(QStringLiteral("measurement"));
  // For example, a displaying format of "0.0" suggests one decimal.
  w.Key("suggested_display_precision").Int(Decimals(d.displayingFormat));
  w.Key("availability_topic").String(status);
  w.Key("payload_available").String(QStringLiteral("online"));
  w.Key("payload_not_available").String(QStringLiteral("offline"));
  // Every sensor of one logger uses the same node identifier, so Home Assistant groups them under
  // one device named loggerName.
  w.Key("device").BeginObject().Key("identifiers").BeginArray().String(node).EndArray();
  w.Key("name").String(loggerName).Key("manufacturer").String(QStringLiteral("Climora"));
  w.Key("model").String(QStringLiteral("Climora logger"));
  w.Key("sw_version").String(QString::fromLatin1(kVersionText)).EndObject();
  return w.EndObject().Take();
}

}  // namespace mqtt
