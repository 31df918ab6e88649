/*
 * Builds the status JSON by hand. The second overload builds on the first one's bytes and splices
 * a devices array in before the closing brace, so the earlier members keep their exact text.
 */
#include "web/WebStatus.h"

#include "web/JsonWriter.h"
#include "web/LiveSource.h"

namespace web {

QByteArray StatusDocument(bool running, int pauseIntervalSeconds, const QDateTime& lastPass,
                          const QString& reason) {
  QByteArray out = "{\"running\":";
  out += running ? "true" : "false";
  out += ",\"pause_interval\":" + QByteArray::number(pauseIntervalSeconds);
  // An invalid lastPass (no pass yet) gives the empty string.
  out += ",\"last_pass\":\"" + (lastPass.isValid() ? FormatIsoDateTime(lastPass) : QByteArray());
  out += "\"";
  JsonWriter w;
  w.String(reason);
  return out + ",\"reason\":" + w.Text() + "}";
}

QByteArray StatusDocument(const LoggerStatus& s) {
  QByteArray out = StatusDocument(s.running, s.pauseIntervalSeconds, s.lastPass, s.reason);
  if (s.devices.empty()) return out;
  JsonWriter w;
  w.BeginArray();
  for (const DeviceStatus& d : s.devices) {
    w.BeginObject().Key("sensor_id").Int(d.sensorId).Key("name").String(d.name);
    w.Key("status").String(d.status).Key("reason").String(d.reason).EndObject();
  }
  w.EndArray();
  // Relies on the first overload always ending in '}'.
  out.chop(1);  // the closing brace
  return out + ",\"devices\":" + w.Text() + "}";
}

}  // namespace web
