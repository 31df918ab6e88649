#pragma once
// "/status.cgi": whether the logger runs, its reading interval and when its last pass ended, for
// the wall screen.
#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace web {

struct LoggerStatus;

// {"running":true,"pause_interval":10,"last_pass":"2024-03-05T14:30:00.000+01:00","reason":""};
// last_pass is the empty string before the first pass; reason says why logging is off when it
// should run ("not logging: ..."), and is empty otherwise.
QByteArray StatusDocument(bool running, int pauseIntervalSeconds, const QDateTime& lastPass,
                          const QString& reason = {});
// The same document, and with devices a last member after those (which keep their bytes):
// "devices":[{"sensor_id":3,"name":"Hall","status":"Error","reason":"no answer within the
// timeout"}, ...] in list order, the reason empty after a measurement.
QByteArray StatusDocument(const LoggerStatus& status);

}  // namespace web
