/*
 * Keeps sessions and API tokens as SHA-256 digests in the account_session and api_token tables.
 * Each Find hashes the presented text, looks up its row, then resolves the row to an enabled
 * account through AccountStore. Session idle time is counted in seconds from the injected Clock,
 * while the created and last_used stamps are formatted wall-clock text. Writes go through
 * storage::Guard, whose returned text is empty on success.
 */
#include "accounts/Sessions.h"

#include <QDateTime>

#include "accounts/Secrets.h"

namespace accounts {

namespace {

constexpr const char* kTokenPrefix = "clm_";

// A disabled account counts as absent, so its live sessions and tokens find no account.
std::optional<Account> EnabledAccount(storage::Connection& db, long long id) {
  std::optional<Account> a = AccountStore(db).FindId(id);
  if (!a || a->disabled) return std::nullopt;
  return a;
}

// Uses the current date and time rather than clock_, so a test clock does not move these stamps.
QString Now() {
  return storage::FormatDateTime(QDateTime::currentDateTime());
}

}  // namespace

Clock SystemClock() {
  return [] { return QDateTime::currentSecsSinceEpoch(); };
}

QString SessionStore::Create(long long accountId) {
  const QString cookie = RandomToken(32);
  const QString err = storage::Guard([&] {
    // Any session of any account last seen more than kIdleSeconds (43200) before now is deleted
    // here.
    const qint64 now = clock_();
    // Ended sessions of everyone are cleared on the way.
    storage::Statement(db_, "delete from account_session where last_seen < :Pcutoff;")
        .BindInt("Pcutoff", now - kIdleSeconds)
        .Execute();
    // Only the digest is stored; the cookie text leaves this method once, as its result.
    storage::Statement(db_,
                       "insert into account_session ( token_hash, account_id, created, last_seen "
                       ") values ( :Phash, :Paccount, :Pcreated, :Pnow );")
        .BindText("Phash", Sha256Hex(cookie.toLatin1()))
        .BindInt("Paccount", accountId)
        .BindText("Pcreated", Now())
        .BindInt("Pnow", now)
        .Execute();
  });
  // A failure in either statement gives an empty cookie.
  return err.isEmpty() ? cookie : QString();
}

std::optional<Account> SessionStore::Find(const QString& cookie) {
  // A real cookie is 43 characters (32 bytes in base64url), so empty or overlong text is rejected
  // without hashing.
  if (cookie.isEmpty() || cookie.size() > 128) return std::nullopt;
  const QString hash = Sha256Hex(cookie.toLatin1());
  long long accountId = 0;
  qint64 lastSeen = 0;
  {
    // The statement lives in its own scope, so it is gone before the update below or End touches
    // the table.
    storage::Statement s(db_,
                         "select account_id, last_seen from account_session where token_hash = "
                         ":Phash;");
    s.BindText("Phash", hash);
    if (!s.Next()) return std::nullopt;
    accountId = s.Int(0);
    lastSeen = s.Int(1);
  }
  const qint64 now = clock_();
  // Example: last_seen 1000 and now 44201 gives 43201 > 43200, so the row is deleted and nothing
  // is found; at exactly 43200 the session is still live.
  if (now - lastSeen > kIdleSeconds) {
    End(cookie);
    return std::nullopt;
  }
  // A failed refresh is ignored, and the session is still returned.
  if (now - lastSeen >= 60)  // one write a minute at most per session
    storage::Guard([&] {
      storage::Statement(db_,
                         "update account_session set last_seen = :Pnow where token_hash = "
                         ":Phash;")
          .BindInt("Pnow", now)
          .BindText("Phash", hash)
          .Execute();
    });
  return EnabledAccount(db_, accountId);
}

void SessionStore::End(const QString& cookie) {
  storage::Guard([&] {
    storage::Statement(db_, "delete from account_session where token_hash = :Phash;")
        .BindText("Phash", Sha256Hex(cookie.toLatin1()))
        .Execute();
  });
}

QString SessionStore::CsrfFor(const QString& cookie) {
  // The fixed prefix makes this differ from the stored digest of the cookie; 43 of the 64 hex
  // digits are kept.
  return Sha256Hex("climora csrf " + cookie.toLatin1()).left(43);
}

std::pair<long long, QString> TokenStore::Make(long long accountId, const QString& label) {
  // The prefix lets Find reject other text before hashing; a token is 4 + 43 = 47 characters.
  const QString token = QLatin1String(kTokenPrefix) + RandomToken(32);
  long long id = 0;
  const QString err = storage::Guard([&] {
    storage::Statement(db_,
                       "insert into api_token ( account_id, label, token_hash, created ) values "
                       "( :Paccount, :Plabel, :Phash, :Pcreated );")
        .BindInt("Paccount", accountId)
        .BindText("Plabel", label)
        .BindText("Phash", Sha256Hex(token.toLatin1()))
        .BindText("Pcreated", Now())
        .Execute();
    // The id is read inside the same Guard, right after the insert on this connection.
    id = db_.LastInsertId();
  });
  if (!err.isEmpty()) return {0, {}};
  return {id, token};
}

std::optional<Account> TokenStore::Find(const QString& token) {
  // Text without the prefix or longer than 128 characters is rejected without a lookup.
  if (!token.startsWith(QLatin1String(kTokenPrefix)) || token.size() > 128) return std::nullopt;
  const QString hash = Sha256Hex(token.toLatin1());
  long long accountId = 0;
  {
    storage::Statement s(db_,
                         "select account_id from api_token where token_hash = :Phash and revoked "
                         "= 0;");
    s.BindText("Phash", hash);
    if (!s.Next()) return std::nullopt;
    accountId = s.Int(0);
  }
  // Unlike a session refresh, last_used is written on every use; a failed write does not stop the
  // lookup.
  storage::Guard([&] {
    storage::Statement(db_, "update api_token set last_used = :Pnow where token_hash = :Phash;")
        .BindText("Pnow", Now())
        .BindText("Phash", hash)
        .Execute();
  });
  return EnabledAccount(db_, accountId);
}

bool TokenStore::Revoke(long long id) {
  bool changed = false;
  storage::Guard([&] {
    // The revoked = 0 condition makes a second revoke, or an unknown id, change no row and return
    // false.
    storage::Statement(db_, "update api_token set revoked = 1 where id = :Pid and revoked = 0;")
        .BindInt("Pid", id)
        .Execute();
    changed = db_.Changes() > 0;
  });
  return changed;
}

std::vector<TokenInfo> TokenStore::List() const {
  // The left join keeps tokens whose account row is gone, with an empty account name; last_used is
  // empty for a token never used.
  storage::Statement s(db_,
                       "select api_token.id, label, coalesce(account.name, ''), api_token.created, "
                       "coalesce(last_used, ''), revoked from api_token left join account on "
                       "account.id = account_id order by api_token.id;");
  std::vector<TokenInfo> out;
  while (s.Next())
    out.push_back({s.Int(0), s.Text(1), s.Text(2), s.Text(3), s.Text(4), s.Int(5) != 0});
  return out;
}

}  // namespace accounts
