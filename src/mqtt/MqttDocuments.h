#pragma once
// Topics and JSON documents of the MQTT publisher. Numbers and times are written as the web
// server writes them (JsonWriter): shortest form, ISO 8601 local time with its offset.
//
//   <prefix>/status                      "online" / "offline" (retained, also the last will)
//   <prefix>/device/<id>/state           latest reading of a device (retained)
//   <prefix>/device/<id>/record          every stored record of a device (QoS 1, not retained)
//   homeassistant/sensor/<node>/<id>/config   Home Assistant discovery (retained)
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace mqtt {

struct DeviceInfo {
  int id = 0;
  QString name, units, measurementType, displayingFormat;
};

struct DeviceState {
  int id = 0;
  std::optional<double> value;  // none for an error reading
  QString statusText;
  int alarmState = 0;  // 0 OK, 1 low, 2 high, 3 comm error, 4 sensor error, 5 sensor comm error
  QDateTime time;
};

// One row of measured_data.
struct RecordRow {
  long long id = 0;
  int sensorId = 0;
  QString dt;  // stored text, local time
  double value = 0;
  int status = 0;
  int alarm = 0;  // 1 for the record of an alarm that began
};

QByteArray StatusTopic(const QString& prefix);
QByteArray StateTopic(const QString& prefix, int deviceId);
QByteArray RecordTopic(const QString& prefix, int deviceId);
// <node> is the client id with every character other than letters, digits, "_" and "-" made "_".
QString DiscoveryNode(const QString& clientId);
QByteArray DiscoveryTopic(const QString& node, int deviceId);

const char* AlarmStateText(int alarmState);
// "periodic" (codes 0..2), "transition" (3..6) or "error" (-100, -101, -104).
const char* RecordKind(int status);

// {"id","name","units","value","status","alarm","alarm_text","time"}; value null for an error.
QByteArray StateDocument(const DeviceState& s, const DeviceInfo* device);
// {"id","sensor_id","name","units","time","value","status","alarm","kind","alarm_began"}; value
// null for the error codes (-100 and below), which carry no measured value. "alarm_began" is the
// stored flag (1 for the record of an alarm that began); "alarm" repeats it for consumers of the
// earlier documents and goes in a later release, as in a state document "alarm" is the state.
QByteArray RecordDocument(const RecordRow& r, const DeviceInfo* device);
// Home Assistant sensor configuration; loggerName names the grouping HA device.
QByteArray DiscoveryDocument(const DeviceInfo& d, const QString& prefix, const QString& node,
                             const QString& loggerName);

}  // namespace mqtt
