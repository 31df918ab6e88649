#pragma once
// POST /api/v1/maintenance/delete (admin): the record deletion of the desktop's dialog, either
// {"from", "to"} (both ends included) or {"older_than": "day|week|month|year"} (before today's
// midnight moved back by that age), only with "confirm": true. The deletion is written to the
// audit trail like the desktop's (records.delete with the range and the rows deleted).
#include "service/ServiceResources.h"
#include "web/ApiResource.h"

class ApiMaintenance : public web::ApiResource {
 public:
  ApiMaintenance(const ServiceResourceDeps& deps, web::ApiContext ctx)
      : deps_(deps), ctx_(std::move(ctx)) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  ServiceResourceDeps deps_;
  web::ApiContext ctx_;
};
