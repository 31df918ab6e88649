#pragma once
// Logging in the browser: POST /api/v1/logging/start and /stop (operator) and
// GET /api/v1/status: whether logging runs and why not, and per device its latest value, alarm
// state, status, reading time and, when in error, the reason in words.
#include "service/ServiceResources.h"
#include "web/ApiResource.h"

class ApiLogging : public web::ApiResource {
 public:
  explicit ApiLogging(const ServiceResourceDeps& deps) : deps_(deps) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Status() const;
  QJsonObject Running() const;

  ServiceResourceDeps deps_;
};

// The reason in words for a device's error code (the value an error reading stores).
QString DeviceErrorWords(int error, const QString& statusText);
