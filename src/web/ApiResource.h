#pragma once
// A resource of the API under /api/v1/ that a face adds (devices, settings, logging, records
// ...). The API has signed the caller in and checked the CSRF value and the origin before a
// resource is asked; the resource checks the role its methods need (RequireRole) and writes
// each change to the audit trail through its context. Called on the web server's threads, with
// no lock of the API held: a resource guards its own state.
#include <QJsonObject>
#include <QString>
#include <functional>
#include <optional>

#include "accounts/Accounts.h"
#include "web/HttpExchange.h"

namespace web {

struct ApiCaller {
  accounts::Account account;
  bool bySession = false;
};

struct ApiAuditEvent;

// What every resource may use: the audit trail and the log.
struct ApiContext {
  std::function<void(const ApiAuditEvent&)> audit;
  std::function<void(const QString&)> log;
};

class ApiResource {
 public:
  virtual ~ApiResource() = default;
  // Whether path (under /api/v1/) is this resource's.
  virtual bool Owns(const QString& path) const = 0;
  virtual HttpReply Handle(const HttpRequest& r, const ApiCaller& who) = 0;
};

// 403 when the caller's role is below role.
std::optional<HttpReply> RequireRole(const ApiCaller& who, accounts::Role role);
// 422 with {"field": ..., "message": ...}: a value the rules refuse.
HttpReply FieldError(const QString& field, const QString& message);

}  // namespace web
