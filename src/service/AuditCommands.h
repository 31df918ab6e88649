#pragma once
// climorad's audit subcommands, run beside a running service (they only read):
//   climorad [--data-dir DIR] audit verify [--anchor ID:HASH]
//   climorad [--data-dir DIR] audit export [--from DATE] [--to DATE] [--output FILE]
// DATE is yyyy-MM-dd (the whole day) or yyyy-MM-dd HH:mm[:ss], local time. export writes CSV
// to standard output unless --output names a file.
#include <QString>
#include <QStringList>
#include <QTextStream>

// args: the words after "audit". Returns the exit code: 0 done (the chain whole), 1 the chain
// is broken or the database or file cannot be used, 2 a usage error.
int RunAuditCommand(const QStringList& args, const QString& dataDir, QTextStream& out,
                    QTextStream& err);
