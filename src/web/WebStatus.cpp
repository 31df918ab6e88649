#include "web/WebStatus.h"

#include "web/JsonWriter.h"

namespace web {

QByteArray StatusDocument(bool running, int pauseIntervalSeconds, const QDateTime& lastPass) {
  QByteArray out = "{\"running\":";
  out += running ? "true" : "false";
  out += ",\"pause_interval\":" + QByteArray::number(pauseIntervalSeconds);
  out += ",\"last_pass\":\"" + (lastPass.isValid() ? FormatIsoDateTime(lastPass) : QByteArray());
  return out + "\"}";
}

}  // namespace web
