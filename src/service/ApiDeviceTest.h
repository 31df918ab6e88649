#pragma once
// POST /api/v1/devices/{id}/test (operator): one reading of a stored device now, through
// protocol workers of its own (not the polling thread's), bounded by the comm timeout. The
// answer holds the request and answer frames in hex, the decoded value and the time taken.
// A serial device is not tested while logging runs: a second reader on its line would take
// the polling thread's answers.
#include "service/ServiceResources.h"
#include "web/ApiResource.h"

class ApiDeviceTest : public web::ApiResource {
 public:
  explicit ApiDeviceTest(const ServiceResourceDeps& deps) : deps_(deps) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  ServiceResourceDeps deps_;
};
