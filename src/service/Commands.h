#pragma once
// climorad's commands: `climorad [--data-dir DIR] NAME [ARGS...]` runs the command NAME instead
// of the service. A command gets the arguments after its name (its own options included) and
// the data folder given before it, and returns the exit code. New commands go into the table.
#include <QString>
#include <QStringList>
#include <span>

struct ServiceCommand {
  const char* name;
  const char* summary;  // one line for --help
  int (*run)(const QStringList& args, const QString& dataDir);
};

std::span<const ServiceCommand> ServiceCommands();
// The command of that name, or null.
const ServiceCommand* FindServiceCommand(const QString& name);
// "check: ..." lines for --help.
QString ServiceCommandsHelp();
