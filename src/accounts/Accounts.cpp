/*
 * Keeps user accounts in the account table, with passwords stored as libsodium crypto_pwhash
 * strings. The session and API-token tables are created here too. Each change method validates its
 * input, looks the user up by name, hashes if needed and writes through storage::Guard. It returns
 * error text, which is empty on success. Verify hashes even for unknown names, so that lookup
 * failures cost about as much time as wrong passwords.
 */
#include "accounts/Accounts.h"

#include <sodium.h>

#include <QRegularExpression>

namespace accounts {

namespace {

// AccountOf reads columns 0–5 by index, and Verify appends password_hash as column 6 by editing "
// from". The trailing space lets callers append a clause, and coalesce makes a missing sign-in
// read as empty text.
constexpr const char* kAccountColumns =
    "select id, name, role, created, coalesce(last_sign_in, ''), disabled from account ";

Account AccountOf(const storage::Statement& s) {
  Account a;
  a.id = s.Int(0);
  a.name = s.Text(1);
  // Role text in the table that is not recognised reads as viewer, the lowest role.
  a.role = RoleFromText(s.Text(2)).value_or(Role::kViewer);
  a.created = s.Text(3);
  a.lastSignIn = s.Text(4);
  a.disabled = s.Int(5) != 0;
  return a;
}

QString Now() {
  return storage::FormatDateTime(QDateTime::currentDateTime());
}

// A hash no password matches, to spend the same time on an unknown name.
const QString& DummyHash() {
  // Hashed once, on the first call, so the first unknown-name sign-in pays for it.
  static const QString hash = HashPassword(QStringLiteral("no account has this password"));
  return hash;
}

}  // namespace

// Matching is exact and case-sensitive: "Admin" gives nullopt.
std::optional<Role> RoleFromText(const QString& text) {
  if (text == QLatin1String("viewer")) return Role::kViewer;
  if (text == QLatin1String("operator")) return Role::kOperator;
  if (text == QLatin1String("admin")) return Role::kAdmin;
  return std::nullopt;
}

QString RoleText(Role role) {
  switch (role) {
    case Role::kOperator:
      return QStringLiteral("operator");
    case Role::kAdmin:
      return QStringLiteral("admin");
    case Role::kViewer:
      break;
  }
  return QStringLiteral("viewer");
}

// "if not exists" makes repeated calls harmless. Names are unique without regard to case, so "Ann"
// and "ann" clash. Sessions and tokens are stored only by hash.
void SetUpAccountTables(storage::Connection& db) {
  db.Exec(
      "create table if not exists account ( id integer primary key autoincrement, name text not "
      "null unique collate nocase, role text not null, password_hash text not null, created "
      "text not null, last_sign_in text, disabled integer not null default 0 );");
  db.Exec(
      "create table if not exists account_session ( token_hash text primary key, account_id "
      "integer not null, created text not null, last_seen integer not null );");
  db.Exec(
      "create table if not exists api_token ( id integer primary key autoincrement, account_id "
      "integer not null, label text not null, token_hash text not null unique, created text not "
      "null, last_used text, revoked integer not null default 0 );");
}

QString CheckName(const QString& name) {
  // The pattern is anchored and ASCII-only, so accented letters or spaces fail.
  static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9._@-]{1,64}$"));
  if (kName.match(name).hasMatch()) return {};
  return QStringLiteral("A user name is 1 to 64 letters, digits and . _ - @.");
}

QString CheckPassword(const QString& password) {
  // size() counts UTF-16 code units, not bytes, so these limits are not byte limits.
  if (password.size() < kMinPasswordLength)
    return QStringLiteral("A password has at least %1 characters.").arg(kMinPasswordLength);
  if (password.size() > kMaxPasswordLength)
    return QStringLiteral("A password has at most %1 characters.").arg(kMaxPasswordLength);
  return {};
}

QString HashPassword(const QString& password) {
  // sodium_init returns 1 when already initialised, so calling it on every hash is fine; only a
  // negative result is a failure.
  if (sodium_init() < 0) return {};
  const QByteArray pw = password.toUtf8();
  char out[crypto_pwhash_STRBYTES];
  // The result is an ASCII, NUL-terminated string, hence fromLatin1. Add and SetPassword report a
  // failure here as out of memory.
  if (crypto_pwhash_str(out, pw.constData(), size_t(pw.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return {};
  return QString::fromLatin1(out);
}

bool PasswordMatches(const QString& hash, const QString& password) {
  // An empty hash never matches, and nothing is passed to libsodium in that case.
  if (hash.isEmpty() || sodium_init() < 0) return false;
  const QByteArray h = hash.toLatin1();
  const QByteArray pw = password.toUtf8();
  return crypto_pwhash_str_verify(h.constData(), pw.constData(), size_t(pw.size())) == 0;
}

QString AccountStore::Add(const QString& name, Role role, const QString& password) {
  // The name is checked before the password, so only the first error is reported.
  QString err = CheckName(name);
  if (err.isEmpty()) err = CheckPassword(password);
  if (!err.isEmpty()) return err;
  // The nocase column collation applies to this lookup, so "ANN" finds "ann".
  if (Find(name)) return QStringLiteral("The user %1 exists already.").arg(name);
  const QString hash = HashPassword(password);
  if (hash.isEmpty()) return QStringLiteral("The password cannot be hashed (out of memory).");
  err = storage::Guard([&] {
    storage::Statement(db_,
                       "insert into account ( name, role, password_hash, created ) values ( "
                       ":Pname, :Prole, :Phash, :Pcreated );")
        .BindText("Pname", name)
        .BindText("Prole", RoleText(role))
        .BindText("Phash", hash)
        .BindText("Pcreated", Now())
        .Execute();
  });
  return err;
}

QString AccountStore::SetPassword(const QString& name, const QString& password) {
  QString err = CheckPassword(password);
  if (!err.isEmpty()) return err;
  if (!Find(name)) return QStringLiteral("There is no user %1.").arg(name);
  const QString hash = HashPassword(password);
  if (hash.isEmpty()) return QStringLiteral("The password cannot be hashed (out of memory).");
  // Both statements run inside one Guard call, and the first error text from it is returned.
  return storage::Guard([&] {
    storage::Statement(db_, "update account set password_hash = :Phash where name = :Pname;")
        .BindText("Phash", hash)
        .BindText("Pname", name)
        .Execute();
    // A new password ends the account's sessions everywhere.
    storage::Statement(db_,
                       "delete from account_session where account_id in ( select id from account "
                       "where name = :Pname );")
        .BindText("Pname", name)
        .Execute();
  });
}

QString AccountStore::SetDisabled(const QString& name, bool disabled) {
  // Verify refuses a disabled account at sign-in. This method only sets the flag.
  if (!Find(name)) return QStringLiteral("There is no user %1.").arg(name);
  return storage::Guard([&] {
    storage::Statement(db_, "update account set disabled = :Pdisabled where name = :Pname;")
        .BindInt("Pdisabled", disabled ? 1 : 0)
        .BindText("Pname", name)
        .Execute();
  });
}

QString AccountStore::SetRole(const QString& name, Role role) {
  if (!Find(name)) return QStringLiteral("There is no user %1.").arg(name);
  return storage::Guard([&] {
    storage::Statement(db_, "update account set role = :Prole where name = :Pname;")
        .BindText("Prole", RoleText(role))
        .BindText("Pname", name)
        .Execute();
  });
}

std::vector<Account> AccountStore::List() const {
  // Ordered by name under the column's nocase collation.
  storage::Statement s(db_, QString::fromLatin1(kAccountColumns) + "order by name;");
  std::vector<Account> out;
  while (s.Next()) out.push_back(AccountOf(s));
  return out;
}

std::optional<Account> AccountStore::Find(const QString& name) const {
  storage::Statement s(db_, QString::fromLatin1(kAccountColumns) + "where name = :Pname;");
  s.BindText("Pname", name);
  if (!s.Next()) return std::nullopt;
  return AccountOf(s);
}

std::optional<Account> AccountStore::FindId(long long id) const {
  storage::Statement s(db_, QString::fromLatin1(kAccountColumns) + "where id = :Pid;");
  s.BindInt("Pid", id);
  if (!s.Next()) return std::nullopt;
  return AccountOf(s);
}

long long AccountStore::Count() const {
  storage::Statement s(db_, "select count(*) from account;");
  return s.Next() ? s.Int(0) : 0;
}

std::optional<Account> AccountStore::Verify(const QString& name, const QString& password) const {
  // Overlong passwords are refused before any lookup or hashing, which bounds the cost of a
  // request.
  if (password.size() > kMaxPasswordLength) return std::nullopt;
  QString hash;
  std::optional<Account> found;
  {
    // Selects the shared columns plus password_hash, read back as column 6.
    storage::Statement s(
        db_, QString::fromLatin1(kAccountColumns)
                     .replace(QStringLiteral(" from"), QStringLiteral(", password_hash from")) +
                 "where name = :Pname;");
    s.BindText("Pname", name);
    // The statement lives only in this block, so it is finished before the slow hash runs.
    if (s.Next()) {
      found = AccountOf(s);
      hash = s.Text(6);
    }
  }
  // The hash is checked even for an unknown name, and the disabled flag only after it, so each
  // refusal costs about one hash.
  const bool match = PasswordMatches(found ? hash : DummyHash(), password);
  if (!found || !match || found->disabled) return std::nullopt;
  return found;
}

void AccountStore::NoteSignIn(long long id) {
  // Any error text from Guard is dropped here.
  storage::Guard([&] {
    storage::Statement(db_, "update account set last_sign_in = :Pnow where id = :Pid;")
        .BindText("Pnow", Now())
        .BindInt("Pid", id)
        .Execute();
  });
}

}  // namespace accounts
