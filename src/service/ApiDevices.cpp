/*
 * Serves the device list and the templates over the API. Handle routes by path and method:
 * Templates, List and One check no role, while Add, Change and Delete require admin. Every
 * database access goes through one lazily opened connection under lock_, and each write also holds
 * the core's device-list lock for the store itself. A write passes Check, then is stored, then
 * goes through applyChanges with the caller's name, and the answer is the device as read back.
 */
#include "service/ApiDevices.h"

#include <sqlite3.h>
#include <QJsonArray>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "devices/DeviceValidation.h"
#include "devices/Templates.h"
#include "service/DeviceJson.h"
#include "storage/Database.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"

namespace {

const QString kTemplates = QStringLiteral("/api/v1/templates");
const QString kDevices = QStringLiteral("/api/v1/devices");

// The id of /api/v1/devices/{id}, or -1.
long long PathId(const QString& path) {
  bool ok = false;
  // Example: /api/v1/devices/7 gives 7, while /api/v1/devices/0, /api/v1/devices/abc or
  // /api/v1/devices/7/x give -1.
  const long long id = path.mid(kDevices.size() + 1).toLongLong(&ok);
  return ok && id > 0 ? id : -1;
}

}  // namespace

ApiDevices::ApiDevices(const ServiceResourceDeps& deps) : deps_(deps) {}

ApiDevices::~ApiDevices() = default;

bool ApiDevices::Owns(const QString& path) const {
  if (path == kTemplates || path == kDevices) return true;
  // Paths ending in /test are left to the device test resource, so the two never both claim one
  // path.
  return path.startsWith(kDevices + QLatin1Char('/')) && !path.endsWith(QLatin1String("/test"));
}

web::HttpReply ApiDevices::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  const bool get = r.method == "GET";
  if (r.path == kTemplates)
    return get ? Templates() : web::ErrorReply(405, QStringLiteral("Only GET."));
  if (r.path == kDevices) {
    if (get) return List();
    if (r.method == "POST") return Add(r, who);
    return web::ErrorReply(405, QStringLiteral("GET or POST."));
  }
  const long long id = PathId(r.path);
  if (id < 0) return web::ErrorReply(404, QStringLiteral("No such device."));
  if (get) return One(id);
  if (r.method == "PUT") return Change(r, who, id);
  if (r.method == "DELETE") return Delete(who, id);
  return web::ErrorReply(405, QStringLiteral("GET, PUT or DELETE."));
}

web::HttpReply ApiDevices::Templates() const {
  QJsonArray list;
  for (const QString& file : templates::List(deps_.templateFolder)) {
    const TemplateLoadResult t = templates::Load(deps_.templateFolder + QLatin1Char('/') + file);
    if (!t.ok()) continue;  // the device dialog shows no values for it either
    QString name = file;
    // Example: "meter.xml" is shown as "meter".
    name.chop(4);  // ".xml"
    list.append(QJsonObject{{QStringLiteral("file"), file},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("description"), t.tpl.info.join(QLatin1Char('\n'))},
                            {QStringLiteral("device"), TemplateDeviceJson(t.tpl)}});
  }
  return web::JsonReply(200, {{QStringLiteral("templates"), list}});
}

storage::Connection& ApiDevices::Db() {
  // The connection is opened on first use and kept. It is shared by every request, so callers hold
  // lock_.
  if (!db_) db_ = std::make_unique<storage::Connection>(QStringLiteral("ApiDevices"), deps_.dbPath);
  return *db_;
}

web::HttpReply ApiDevices::List() {
  std::lock_guard g(lock_);
  QJsonArray list;
  for (const DeviceRecord& d : devicelist::Load(Db())) list.append(DeviceJson(d));
  return web::JsonReply(200, {{QStringLiteral("devices"), list}});
}

// Loads the whole list and scans it for the id; callers hold lock_.
std::optional<DeviceRecord> ApiDevices::Find(long long id) {
  for (const DeviceRecord& d : devicelist::Load(Db()))
    if (d[kSensorId].toLongLong() == id) return d;
  return std::nullopt;
}

web::HttpReply ApiDevices::One(long long id) {
  std::lock_guard g(lock_);
  const std::optional<DeviceRecord> d = Find(id);
  if (!d) return web::ErrorReply(404, QStringLiteral("No such device."));
  return web::JsonReply(200, DeviceJson(*d));
}

std::optional<web::HttpReply> ApiDevices::Check(const QJsonObject& body, DeviceRecord& rec,
                                                int devices) {
  QString field, message;
  if (!ReadDeviceJson(body, rec, &field, &message)) return web::FieldError(field, message);
  const RecordProblem p = ValidateDeviceRecord(rec);
  if (!p.ok()) return web::FieldError(DeviceTableColumns().value(p.field), p.message);
  // Only Add passes a positive count, and the value is only tested for being above zero. The start
  // rule runs on the core's running list plus the new record, with the stored pause and save
  // intervals.
  if (devices > 0) {
    const SystemSettings s = SystemSettings::Read(IniFile(deps_.iniPath));
    std::vector<DeviceRecord> list = deps_.core.Devices();  // the list with the new device
    list.push_back(rec);
    const QString why = devicelist::StartCheck(list, s.pauseInterval, s.saveInterval);
    if (!why.isEmpty()) return web::FieldError(QStringLiteral("devices"), why);
  }
  return std::nullopt;
}

// An error that UniqueViolationText recognises gives 409 with field "name"; any other error gives
// 500 with the store's text.
web::HttpReply ApiDevices::StoreError(const QString& err) const {
  const QString unique = devicelist::UniqueViolationText(err);
  if (!unique.isEmpty()) {
    return web::JsonReply(409, {{QStringLiteral("field"), QStringLiteral("name")},
                                {QStringLiteral("message"), unique}});
  }
  return web::ErrorReply(500, QStringLiteral("The device list cannot be written: ") + err);
}

web::HttpReply ApiDevices::Add(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (auto refused = web::RequireRole(who, accounts::Role::kAdmin)) return *refused;
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  // lock_ is taken after parsing, so a malformed body is refused without waiting for other
  // changes.
  std::lock_guard g(lock_);
  DeviceRecord rec;
  if (auto refused = Check(*body, rec, int(devicelist::Load(Db()).size()) + 1)) return *refused;
  long long id = 0;
  {
    // The core's list lock is held only for the store, not for Check or the apply. The row id is
    // read under it from the same connection straight after the insert.
    QMutexLocker listLock(&deps_.core.DeviceListLock());
    if (const QString err = devicelist::Insert(Db(), rec); !err.isEmpty()) return StoreError(err);
    id = sqlite3_last_insert_rowid(Db().handle());
  }
  // applyChanges runs with lock_ still held, so a second change cannot be stored before this one
  // is applied.
  if (deps_.applyChanges) deps_.applyChanges(who.account.name);
  const std::optional<DeviceRecord> stored = Find(id);
  // The reply is the device as read back, or only its id if it cannot be found.
  return web::JsonReply(201, stored ? DeviceJson(*stored) : QJsonObject{{"id", id}});
}

web::HttpReply ApiDevices::Change(const web::HttpRequest& r, const web::ApiCaller& who,
                                  long long id) {
  if (auto refused = web::RequireRole(who, accounts::Role::kAdmin)) return *refused;
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  std::lock_guard g(lock_);
  // rec starts as the stored record before the body is read onto it. Check gets 0, so a change is
  // not held to the start rule.
  std::optional<DeviceRecord> rec = Find(id);
  if (!rec) return web::ErrorReply(404, QStringLiteral("No such device."));
  if (auto refused = Check(*body, *rec, 0)) return *refused;
  {
    QMutexLocker listLock(&deps_.core.DeviceListLock());
    if (const QString err = devicelist::Update(Db(), *rec, id); !err.isEmpty())
      return StoreError(err);
  }
  if (deps_.applyChanges) deps_.applyChanges(who.account.name);
  // Returns the stored form when it can be read back, else the record as checked.
  return web::JsonReply(200, DeviceJson(Find(id).value_or(*rec)));
}

web::HttpReply ApiDevices::Delete(const web::ApiCaller& who, long long id) {
  if (auto refused = web::RequireRole(who, accounts::Role::kAdmin)) return *refused;
  std::lock_guard g(lock_);
  if (!Find(id)) return web::ErrorReply(404, QStringLiteral("No such device."));
  {
    QMutexLocker listLock(&deps_.core.DeviceListLock());
    // Remove takes the id as text.
    devicelist::Remove(Db(), QString::number(id));
  }
  if (deps_.applyChanges) deps_.applyChanges(who.account.name);
  return web::JsonReply(200, {{QStringLiteral("deleted"), id}});
}
