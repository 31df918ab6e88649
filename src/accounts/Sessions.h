#pragma once
// Signed-in browsers and scripts. A session is a 256-bit random cookie value; an API token a
// 256-bit random text shown once. Both are stored only as SHA-256 digests, so a copy of the
// database file gives no live session or token. Sessions end after 12 hours without a request
// and survive a restart of the service. The CSRF value of a session is derived from its cookie,
// so it needs no storage and cannot be read from the file either.
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "accounts/Accounts.h"

namespace accounts {

// Seconds since the epoch; injectable for tests.
using Clock = std::function<qint64()>;
Clock SystemClock();

class SessionStore {
 public:
  static constexpr qint64 kIdleSeconds = 12 * 3600;
  SessionStore(storage::Connection& db, Clock clock) : db_(db), clock_(std::move(clock)) {}

  // A new session of the account: the cookie value (empty when it could not be stored).
  QString Create(long long accountId);
  // The enabled account of a live session; the session's idle time starts again.
  std::optional<Account> Find(const QString& cookie);
  void End(const QString& cookie);
  static QString CsrfFor(const QString& cookie);

 private:
  storage::Connection& db_;
  Clock clock_;
};

struct TokenInfo {
  long long id = 0;
  QString label;
  QString account;
  QString created;
  QString lastUsed;
  bool revoked = false;
};

class TokenStore {
 public:
  explicit TokenStore(storage::Connection& db) : db_(db) {}
  // A new token for the account: its id and its text (shown once; empty on failure).
  std::pair<long long, QString> Make(long long accountId, const QString& label);
  // The enabled account of a token that is not revoked; notes its use.
  std::optional<Account> Find(const QString& token);
  bool Revoke(long long id);
  std::vector<TokenInfo> List() const;

 private:
  storage::Connection& db_;
};

}  // namespace accounts
