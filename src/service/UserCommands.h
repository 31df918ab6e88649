#pragma once
// climorad user add NAME --role ROLE | passwd NAME | list | disable NAME | enable NAME
// For an admin at a shell, while the service runs or not: the database is shared and the
// data-folder lock is not taken. A password comes from standard input: one line, or typed
// twice without echo at a terminal.
#include <QStringList>
#include <QTextStream>
#include <functional>

struct UserCommandIo {
  QTextStream& out;
  QTextStream& err;
  // Reads one secret line; prompt is shown on a terminal only. False at the end of input.
  std::function<bool(const QString& prompt, QString& line)> readSecret;
  bool terminal = false;  // ask twice
  QString actor;          // for the audit trail, e.g. "cli:root"
};

// args: what follows "user". Returns the exit code.
int RunUserCommand(const QStringList& args, const QString& dataDir, UserCommandIo& io);

// A line from standard input, without echo when it is a terminal.
bool ReadSecretFromStdin(const QString& prompt, QString& line);
bool StdinIsTerminal();
