/*
 * Runs one reading of a stored device for an operator and reports the raw frames, the decoded
 * value and the elapsed time. Handle takes the id from between the devices prefix and the /test
 * suffix and loads the record through a connection of its own. It then validates the record as the
 * device dialog does, builds protocol parameters with the configured comm timeout, and reads once.
 * A Frames recorder attached to the link collects the frames of both directions as hex while the
 * reading runs.
 */
#include "service/ApiDeviceTest.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <mutex>

#include "acquisition/DevicereaderLinks.h"
#include "acquisition/DevicereaderParams.h"
#include "acquisition/FailureReason.h"
#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "devices/DeviceValidation.h"
#include "storage/Database.h"
#include "web/ApiReplies.h"

namespace {

const QString kPrefix = QStringLiteral("/api/v1/devices/");
const QString kSuffix = QStringLiteral("/test");

// The frames of one reading in hex, one text per direction, frames apart by " | ".
struct Frames {
  // The recorder may be called from the reading's worker threads, so both lists are guarded.
  std::mutex lock;
  QStringList sent, received;
  void Add(bool out, const uint8_t* data, size_t n) {
    const QString hex = QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(data), qsizetype(n)).toHex(' ').toUpper());
    std::lock_guard g(lock);
    (out ? sent : received).append(hex);
  }
};

// Opens a connection for each call and scans the whole list for the id; gives nullopt when no
// record has it.
std::optional<DeviceRecord> StoredDevice(const QString& dbPath, long long id) {
  storage::Connection db(QStringLiteral("ApiDeviceTest"), dbPath);
  for (const DeviceRecord& d : devicelist::Load(db))
    if (d[kSensorId].toLongLong() == id) return d;
  return std::nullopt;
}

}  // namespace

bool ApiDeviceTest::Owns(const QString& path) const {
  return path.startsWith(kPrefix) && path.endsWith(kSuffix);
}

web::HttpReply ApiDeviceTest::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Only POST."));
  if (auto refused = web::RequireRole(who, accounts::Role::kOperator)) return *refused;
  bool ok = false;
  // Example: /api/v1/devices/12/test leaves "12". A non-number leaves ok false and gives 404, the
  // same as an unknown id.
  const long long id =
      r.path.mid(kPrefix.size(), r.path.size() - kPrefix.size() - kSuffix.size()).toLongLong(&ok);
  const std::optional<DeviceRecord> rec = ok ? StoredDevice(deps_.dbPath, id) : std::nullopt;
  if (!rec) return web::ErrorReply(404, QStringLiteral("No such device."));
  const RecordProblem problem = ValidateDeviceRecord(*rec);
  if (!problem.ok())
    return web::FieldError(DeviceTableColumns().value(problem.field), problem.message);
  // Network devices may be tested while logging runs; only serial ones are refused.
  if (!rec->IsNetwork() && deps_.core.Running())
    return web::ErrorReply(409, QStringLiteral("The serial line is in use by logging; stop "
                                               "logging to test a serial device."));
  DeviceParams p;
  const int timeout = SystemSettings::Read(IniFile(deps_.iniPath)).commTimeout;
  if (!MakeDeviceParams(*rec, timeout, p))
    return web::FieldError(QStringLiteral("protocol"),
                           QStringLiteral("The device's protocol or numbers cannot be read."));
  Frames frames;
  // The lambda captures frames by reference, which is valid only while Handle runs.
  p.link.Recorder = [&frames](bool out, const uint8_t* d, size_t n) { frames.Add(out, d, n); };
  QElapsedTimer clock;
  clock.start();
  const DeviceReading reading = ReadDeviceOnce(p);
  // A link failure leaves the value at its default. ok needs both the link and the decoded value
  // to be free of error.
  const Reading value = reading.result == 0 ? ReadingOf(reading) : Reading{};
  const bool good = reading.result == 0 && value.error == 0;
  std::lock_guard g(frames.lock);
  return web::JsonReply(
      200,
      {{QStringLiteral("ok"), good},
       {QStringLiteral("request"), frames.sent.join(QStringLiteral(" | "))},
       {QStringLiteral("answer"), frames.received.join(QStringLiteral(" | "))},
       {QStringLiteral("value"), good ? QJsonValue(value.value) : QJsonValue()},
       {QStringLiteral("status"), reading.result == 0 ? value.statusText : QStringLiteral("Error")},
       {QStringLiteral("ms"), int(clock.elapsed())},
       {QStringLiteral("message"), reading.result == 0
                                       ? (good ? QStringLiteral("read") : value.statusText)
                                       : LinkFailureReason(reading.result)}});
}
