#include "web/WebStatus.h"

#include "web/JsonWriter.h"

namespace web {

QByteArray StatusDocument(bool running, int pauseIntervalSeconds, const QDateTime& lastPass,
                          const QString& reason) {
  QByteArray out = "{\"running\":";
  out += running ? "true" : "false";
  out += ",\"pause_interval\":" + QByteArray::number(pauseIntervalSeconds);
  out += ",\"last_pass\":\"" + (lastPass.isValid() ? FormatIsoDateTime(lastPass) : QByteArray());
  out += "\"";
  JsonWriter w;
  w.String(reason);
  return out + ",\"reason\":" + w.Text() + "}";
}

}  // namespace web
