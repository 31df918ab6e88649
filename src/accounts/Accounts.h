#pragma once
// The people who may use the service's web face and API: a name, a role, a password kept only
// as an Argon2id hash (libsodium's crypto_pwhash_str), when made, the last sign-in and whether
// the account is disabled. The desktop program has no accounts: it runs as the local user.
#include <QString>
#include <optional>
#include <vector>

#include "storage/Database.h"

namespace accounts {

// viewer reads; operator also starts and stops logging and tests devices; admin also
// configures and manages accounts. Ordered: a higher role may do all a lower one may.
enum class Role { kViewer = 0, kOperator = 1, kAdmin = 2 };
std::optional<Role> RoleFromText(const QString& text);
QString RoleText(Role role);

inline constexpr int kMinPasswordLength = 10;
inline constexpr int kMaxPasswordLength = 1024;

struct Account {
  long long id = 0;
  QString name;
  Role role = Role::kViewer;
  QString created;
  QString lastSignIn;  // empty: never
  bool disabled = false;
};

// Creates the account, session and token tables when missing.
void SetUpAccountTables(storage::Connection& db);

// Empty when the name may be used: 1 to 64 letters, digits and . _ - @.
QString CheckName(const QString& name);
// Empty when the password may be used: 10 to 1024 characters.
QString CheckPassword(const QString& password);

class AccountStore {
 public:
  explicit AccountStore(storage::Connection& db) : db_(db) {}

  // Each returns an error text for the user, or empty on success.
  QString Add(const QString& name, Role role, const QString& password);
  QString SetPassword(const QString& name, const QString& password);
  QString SetDisabled(const QString& name, bool disabled);
  QString SetRole(const QString& name, Role role);

  std::vector<Account> List() const;
  std::optional<Account> Find(const QString& name) const;
  std::optional<Account> FindId(long long id) const;
  long long Count() const;
  // The enabled account whose name and password match. An unknown name costs as much time as
  // a wrong password, so the answer's time does not tell which names exist.
  std::optional<Account> Verify(const QString& name, const QString& password) const;
  void NoteSignIn(long long id);

 private:
  storage::Connection& db_;
};

// An Argon2id hash of the password in libsodium's string form; empty when hashing failed.
QString HashPassword(const QString& password);
bool PasswordMatches(const QString& hash, const QString& password);

}  // namespace accounts
