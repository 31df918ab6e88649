#pragma once
// `climorad check`: reads what the service would read (the settings, the database and every
// device row, the templates, the start rule, the TLS files) and tells each problem with where
// it is and what would be used instead, like `nginx -t`. It takes no lock and writes nothing,
// so it runs beside a running service.
#include <QString>
#include <QStringList>
#include <vector>

struct CheckProblem {
  QString where;  // file, then section and key, or device and column
  QString what;   // what is wrong
  QString used;   // what would happen or be used instead
};

struct CheckFolders {
  QString dataDir;       // Climora.INI and Climora.db
  QString templatesDir;  // the Sensor folder
};

struct CheckReport {
  std::vector<CheckProblem> problems;
  int devices = 0;
  int templates = 0;
  bool ok() const { return problems.empty(); }
};

CheckReport CheckDataFolder(const CheckFolders& folders);
// "<where>: <what>; <used>"
QString CheckLine(const CheckProblem& p);

// The command: climorad check [--data-dir DIR] [--templates-dir DIR]; 0 when sound, 1 when a
// problem was found, 2 for a wrong command line.
int RunCheckCommand(const QStringList& args, const QString& dataDir);
