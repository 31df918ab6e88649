#pragma once
// For admins: making and changing accounts (POST /api/v1/accounts {user, role, password}, PUT
// /api/v1/accounts/{name} {role?, disabled?, password?}), each change in the audit trail, and
// reading the trail (GET /api/v1/audit?from=&to=, at most kMaxAuditRows rows, the newest).
#include <mutex>

#include "service/ServiceResources.h"
#include "web/ApiResource.h"

class ApiAccountChanges : public web::ApiResource {
 public:
  ApiAccountChanges(const ServiceResourceDeps& deps, web::ApiContext ctx)
      : dbPath_(deps.dbPath), ctx_(std::move(ctx)) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Add(const QJsonObject& body, const QString& actor);
  web::HttpReply Change(const QString& name, const QJsonObject& body, const QString& actor);
  void Audit(const QString& actor, const QString& action, const QString& name,
             const QJsonObject& after = {});

  QString dbPath_;
  web::ApiContext ctx_;
  std::mutex lock_;  // one account change at a time
};

class ApiAuditTrail : public web::ApiResource {
 public:
  static constexpr int kMaxAuditRows = 10000;
  explicit ApiAuditTrail(const ServiceResourceDeps& deps) : dbPath_(deps.dbPath) {}
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  QString dbPath_;
};
