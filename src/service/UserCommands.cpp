/*
 * Runs the "user" commands at a shell. RunUserCommand opens Climora.db in the data folder on its
 * own connection and sets up the schema and account tables if needed. It then dispatches on the
 * verb to list, add, passwd, disable or enable. All text goes through the UserCommandIo streams,
 * and passwords come through its readSecret, so the commands work the same on standard input or on
 * other streams. The exit code is 0 on success, 1 on failure (a storage::DbError included) and 2
 * for a wrong usage. Each change that succeeds adds an audit row with the CLI face and the io
 * actor; if that write fails, the message is printed but the exit code stays the same.
 */
#include "service/UserCommands.h"

#include <QDir>
#include <QJsonObject>
#include <cstdio>
#include <iostream>
#include <string>

#include "accounts/Accounts.h"
#include "accounts/Audit.h"
#include "storage/Database.h"
#include "storage/Schema.h"

#ifdef Q_OS_UNIX
#include <termios.h>
#include <unistd.h>
#endif

namespace {

const char* const kUsage =
    "usage: climorad [--data-dir DIR] user add NAME --role viewer|operator|admin\n"
    "       climorad [--data-dir DIR] user passwd NAME\n"
    "       climorad [--data-dir DIR] user list\n"
    "       climorad [--data-dir DIR] user disable NAME | enable NAME\n";

int Usage(UserCommandIo& io) {
  io.err << kUsage;
  io.err.flush();
  // Exit code 2 keeps a usage error apart from a command that ran and failed.
  return 2;
}

// The new password: one line, or the same twice at a terminal.
bool ReadNewPassword(UserCommandIo& io, QString& password) {
  // A false result means the input ended before a line. Off a terminal, the single line is taken
  // as it is.
  if (!io.readSecret(QStringLiteral("Password: "), password)) {
    io.err << "no password given on standard input\n";
    return false;
  }
  if (!io.terminal) return true;
  QString again;
  // A second read that ends early counts the same as two passwords that differ.
  if (!io.readSecret(QStringLiteral("Password again: "), again) || again != password) {
    io.err << "the two passwords differ\n";
    return false;
  }
  return true;
}

// Every account change at the shell goes into the audit trail, under the shell's user.
void Audit(storage::Connection& db, UserCommandIo& io, const QString& action, const QString& name,
           const QJsonObject& after = {}) {
  const QString err = accounts::Append(
      db, {io.actor, QLatin1String(accounts::kFaceCli), action, QStringLiteral("account ") + name,
           QJsonValue(), after.isEmpty() ? QJsonValue() : QJsonValue(after)});
  if (!err.isEmpty()) io.err << "the audit trail cannot be written: " << err << '\n';
}

// When err is non-empty it goes to err with exit code 1, and otherwise ok goes to out with exit
// code 0. Callers that can only fail pass an empty ok.
int Done(UserCommandIo& io, const QString& err, const QString& ok) {
  if (!err.isEmpty()) {
    io.err << err << '\n';
    io.err.flush();
    return 1;
  }
  io.out << ok << '\n';
  io.out.flush();
  return 0;
}

int List(accounts::AccountStore& store, UserCommandIo& io) {
  // A negative field width pads on the right, so the columns line up. A longer value is not cut
  // and pushes the rest of its row to the right.
  io.out << QStringLiteral("%1 %2 %3 %4 %5\n")
                .arg(QStringLiteral("NAME"), -24)
                .arg(QStringLiteral("ROLE"), -9)
                .arg(QStringLiteral("CREATED"), -24)
                .arg(QStringLiteral("LAST SIGN-IN"), -24)
                .arg(QStringLiteral("STATE"));
  for (const accounts::Account& a : store.List())
    io.out << QStringLiteral("%1 %2 %3 %4 %5\n")
                  .arg(a.name, -24)
                  .arg(accounts::RoleText(a.role), -9)
                  .arg(a.created, -24)
                  .arg(a.lastSignIn.isEmpty() ? QStringLiteral("never") : a.lastSignIn, -24)
                  .arg(a.disabled ? QStringLiteral("disabled") : QStringLiteral("enabled"));
  io.out.flush();
  return 0;
}

int Add(storage::Connection& db, accounts::AccountStore& store, const QStringList& args,
        UserCommandIo& io) {
  // The expected arguments are, for example, ["add", "alice", "--role", "admin"]: four items with
  // "--role" at index 2. indexOf finds the first "--role", so a name "--role" gives index 1 and
  // the usage text.
  const int roleAt = int(args.indexOf(QStringLiteral("--role")));
  if (args.size() != 4 || roleAt != 2) return Usage(io);
  const std::optional<accounts::Role> role = accounts::RoleFromText(args[3]);
  if (!role) return Done(io, QStringLiteral("the role must be viewer, operator or admin"), {});
  // The role and the name are checked before the password is asked for, so bad input never makes
  // the user type it.
  const QString nameError = accounts::CheckName(args[1]);
  if (!nameError.isEmpty()) return Done(io, nameError, {});
  QString password;
  if (!ReadNewPassword(io, password)) return 1;
  const QString err = store.Add(args[1], *role, password);
  // The audit row is written only on success, and it records the role as typed.
  if (err.isEmpty())
    Audit(db, io, QStringLiteral("account.add"), args[1], {{QStringLiteral("role"), args[3]}});
  return Done(io, err, QStringLiteral("user %1 added with the role %2").arg(args[1], args[3]));
}

int Passwd(storage::Connection& db, accounts::AccountStore& store, const QStringList& args,
           UserCommandIo& io) {
  if (args.size() != 2) return Usage(io);
  // The account must exist before the password is asked for.
  if (!store.Find(args[1])) return Done(io, QStringLiteral("there is no user %1").arg(args[1]), {});
  QString password;
  if (!ReadNewPassword(io, password)) return 1;
  const QString err = store.SetPassword(args[1], password);
  if (err.isEmpty())
    Audit(db, io, QStringLiteral("account.password"), args[1],
          {{QStringLiteral("password"), QLatin1String(accounts::kChanged)}});
  return Done(io, err,
              QStringLiteral("password of %1 changed; its sessions have ended").arg(args[1]));
}

}  // namespace

int RunUserCommand(const QStringList& args, const QString& dataDir, UserCommandIo& io) {
  if (args.isEmpty()) return Usage(io);
  try {
    // The path is made absolute from the data folder, which is the folder the service uses too.
    storage::Connection db(QStringLiteral("CliConnection"),
                           QDir(dataDir).absoluteFilePath(QStringLiteral("Climora.db")));
    storage::SetUpSchema(db);
    accounts::SetUpAccountTables(db);
    accounts::AccountStore store(db);
    const QString& verb = args[0];
    // "list" followed by more words falls through to the usage text.
    if (verb == QLatin1String("list") && args.size() == 1) return List(store, io);
    if (verb == QLatin1String("add")) return Add(db, store, args, io);
    if (verb == QLatin1String("passwd")) return Passwd(db, store, args, io);
    if ((verb == QLatin1String("disable") || verb == QLatin1String("enable")) && args.size() == 2) {
      // The verb doubles as text. "disable" and "enable" become "disabled" and "enabled" in the
      // message, and account.disable or account.enable in the audit.
      const QString err = store.SetDisabled(args[1], verb == QLatin1String("disable"));
      if (err.isEmpty()) Audit(db, io, QStringLiteral("account.") + verb, args[1]);
      return Done(io, err, QStringLiteral("user %1 %2d").arg(args[1], verb));
    }
    return Usage(io);
  } catch (const storage::DbError& e) {
    return Done(io, QStringLiteral("the database cannot be used: ") + e.message(), {});
  }
}

bool StdinIsTerminal() {
#ifdef Q_OS_UNIX
  // isatty returns 1 only for a terminal.
  return ::isatty(STDIN_FILENO) == 1;
#else
  return false;
#endif
}

bool ReadSecretFromStdin(const QString& prompt, QString& line) {
  const bool terminal = StdinIsTerminal();
#ifdef Q_OS_UNIX
  termios saved{};
  if (terminal) {
    // The prompt goes to stderr, so standard output holds only the command's output.
    std::fputs(prompt.toLocal8Bit().constData(), stderr);
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Echo is turned off, and TCSAFLUSH drops any input typed before it.
    quiet.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
#endif
  std::string text;
  const bool ok = bool(std::getline(std::cin, text));
#ifdef Q_OS_UNIX
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
#endif
  // A trailing carriage return is dropped, so CRLF input gives the same password.
  if (!text.empty() && text.back() == '\r') text.pop_back();
  line = QString::fromStdString(text);
  // std::getline fails only when input ends before any character, so a last line without a newline
  // still counts.
  return ok;
}
