#pragma once
// The service's API under /api/v1/ and who may use it: sign-in with a session cookie, API
// tokens for scripts, the one-time setup of the first admin, and the gate of the read
// documents when they need a sign-in too ([WS] READ_LOGIN). Called on the web server's threads.
//
// Rules for every /api/v1/ request: over plain HTTP only from this machine; an Origin header
// must name this server; without a session or token 401; with too small a role 403; a request
// that changes something and is signed in by cookie must carry X-CSRF-Token, else 403.
#include <QJsonObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "accounts/Accounts.h"
#include "accounts/Sessions.h"
#include "accounts/Throttle.h"
#include "web/ApiResource.h"
#include "web/HttpExchange.h"

namespace web {

// One change for the audit trail: who (an account name, or the name tried), what, on what.
struct ApiAuditEvent {
  QString actor;
  QString action;
  QString object;
  QJsonObject after;
};

struct ApiSetup {
  QString dbPath;
  accounts::Clock clock;                            // seconds since the epoch
  std::function<qint64()> monotonicMs;              // for the sign-in throttle
  std::function<void(const QString&)> log;          // one line; never a secret
  std::function<void(const ApiAuditEvent&)> audit;  // may be empty
  bool readLogin = false;
};

class ApiService {
 public:
  static constexpr const char* kCookie = "climora_session";
  explicit ApiService(ApiSetup setup);  // throws storage::DbError when the file cannot be opened
  ~ApiService();

  // Adds a resource (before the server answers requests); the first that owns a path answers.
  void AddResource(std::unique_ptr<ApiResource> resource);
  // The audit trail and log, as the resources use them.
  ApiContext Context() const;

  // The one-time setup token, kept only in memory; empty to have none.
  void SetSetupToken(const QString& token);
  void SetReadLogin(bool on);
  bool HasAccounts();

  // The answer for /api/v1/...; nullopt for any other path.
  std::optional<HttpReply> Handle(const HttpRequest& r);
  // The read documents: nullopt when r may read them, else the refusal.
  std::optional<HttpReply> GateRead(const HttpRequest& r);

 private:
  struct Caller {
    accounts::Account account;
    bool bySession = false;
    QString cookie;
  };
  std::optional<Caller> Authenticate(const HttpRequest& r);
  std::optional<HttpReply> HandleOwn(const HttpRequest& r, std::optional<ApiCaller>& caller);
  std::optional<HttpReply> Route(const HttpRequest& r, const Caller& who);
  HttpReply Login(const HttpRequest& r);
  HttpReply Logout(const HttpRequest& r, const Caller& who);
  HttpReply Setup(const HttpRequest& r);
  HttpReply Me(const Caller& who) const;
  HttpReply Tokens(const HttpRequest& r, const Caller& who);
  HttpReply Accounts() const;
  void Audit(const QString& actor, const QString& action, const QString& object,
             QJsonObject after = {});
  void Log(const QString& line);

  ApiSetup setup_;
  std::mutex lock_;  // the connection and everything below
  std::unique_ptr<storage::Connection> db_;
  accounts::LoginThrottle throttle_;
  QString setupToken_;
  bool readLogin_ = false;
  std::map<QString, qint64> tokenUseTold_;
  std::vector<std::unique_ptr<ApiResource>>
      resources_;  // fixed once requests come  // token digest: when its use was last audited
};

}  // namespace web
