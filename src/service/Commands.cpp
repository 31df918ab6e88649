/*
 * Binds each climorad command name to the function that runs it, all held in one fixed table.
 * ServiceCommands, FindServiceCommand and ServiceCommandsHelp all read that same table. RunUser
 * and RunAudit bind the shared command runners to standard output, standard error and, for
 * accounts, standard input.
 */
#include "service/Commands.h"

#include <array>

#include <QTextStream>

#include "accounts/Audit.h"
#include "service/AuditCommands.h"
#include "service/ConfigCheck.h"
#include "service/UserCommands.h"

namespace {

// Accounts at the shell; the password comes from standard input.
int RunUser(const QStringList& args, const QString& dataDir) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  // The user commands get the stdin secret reader, whether stdin is a terminal, and the actor from
  // accounts::CliActor() for the trail.
  UserCommandIo io{out, err, ReadSecretFromStdin, StdinIsTerminal(), accounts::CliActor()};
  return RunUserCommand(args, dataDir, io);
}

int RunAudit(const QStringList& args, const QString& dataDir) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  return RunAuditCommand(args, dataDir, out, err);
}

// Table order is the order of ServiceCommands() and of the help lines; a later entry repeating a
// name is never found by FindServiceCommand.
constexpr std::array<ServiceCommand, 3> kCommands{{
    {"check", "checks the data folder without starting: settings, database, devices, templates",
     RunCheckCommand},
    {"user", "add NAME --role ROLE | passwd NAME | list | disable NAME | enable NAME: accounts",
     RunUser},
    {"audit", "verify [--anchor ID:HASH] | export [--from] [--to] [--output FILE]: the trail",
     RunAudit},
}};

}  // namespace

std::span<const ServiceCommand> ServiceCommands() {
  return kCommands;
}

const ServiceCommand* FindServiceCommand(const QString& name) {
  // The match is exact and case-sensitive, so "Check" finds nothing.
  for (const ServiceCommand& c : kCommands)
    if (name == QLatin1String(c.name)) return &c;
  return nullptr;
}

QString ServiceCommandsHelp() {
  QString out;
  for (const ServiceCommand& c : kCommands)
    out += QStringLiteral("  %1  %2\n").arg(QLatin1String(c.name), QLatin1String(c.summary));
  return out;
}
