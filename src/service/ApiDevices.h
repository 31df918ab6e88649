#pragma once
// The device list in the browser: GET /api/v1/templates, GET/POST /api/v1/devices and
// GET/PUT/DELETE /api/v1/devices/{id}. A new or changed device passes the device dialog's own
// validator, and a new one the start rule for the longer list; a refusal (422, 409 for a name
// already used) changes nothing. A stored change is applied at once without stopping logging.
#include <memory>
#include <mutex>
#include <optional>

#include "devices/DeviceRecord.h"
#include "service/ServiceResources.h"
#include "web/ApiResource.h"

namespace storage {
class Connection;
}

class ApiDevices : public web::ApiResource {
 public:
  explicit ApiDevices(const ServiceResourceDeps& deps);
  ~ApiDevices() override;
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Templates() const;
  web::HttpReply List();
  web::HttpReply One(long long id);
  web::HttpReply Add(const web::HttpRequest& r, const web::ApiCaller& who);
  web::HttpReply Change(const web::HttpRequest& r, const web::ApiCaller& who, long long id);
  web::HttpReply Delete(const web::ApiCaller& who, long long id);
  // The stored device, or nullopt.
  std::optional<DeviceRecord> Find(long long id);
  // A refusal of the rules, or nullopt when rec may be stored (devices: the list's new length).
  std::optional<web::HttpReply> Check(const QJsonObject& body, DeviceRecord& rec, int devices);
  // The answer to a store's error text: 409 for a name used, else 500.
  web::HttpReply StoreError(const QString& err) const;
  storage::Connection& Db();  // lock_ held

  ServiceResourceDeps deps_;
  std::mutex lock_;  // the connection; one change (store and apply) at a time
  std::unique_ptr<storage::Connection> db_;
};
