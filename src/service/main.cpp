// climorad: Climora's logger as a service, without a display.
//   climorad [--data-dir DIR] [--web-dir DIR]
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>

#include "accounts/Audit.h"
#include "common/SignalWatcher.h"
#include "common/Version.h"
#include "service/AuditCommands.h"
#include "service/Climorad.h"
#include "service/UserCommands.h"
#include "web/FileLimit.h"

namespace {

// The web client: beside the program, or in the shared data of an installed copy.
QString DefaultWebFolder(const QString& programDir) {
  const QString beside = programDir + QStringLiteral("/Web");
  if (QFileInfo(beside).isDir()) return beside;
  return QDir::cleanPath(programDir + QStringLiteral("/../share/climora/Web"));
}

// The commands for an admin at a shell; they never take the data-folder lock.
int RunCommand(const QStringList& command, const QString& dataDir) {
  QTextStream out(stdout);
  QTextStream err(stderr);
  if (command.first() == QLatin1String("user")) {
    UserCommandIo io{out, err, ReadSecretFromStdin, StdinIsTerminal(), accounts::CliActor()};
    return RunUserCommand(command.mid(1), dataDir, io);
  }
  if (command.first() == QLatin1String("audit"))
    return RunAuditCommand(command.mid(1), dataDir, out, err);
  err << "unknown command: " << command.first() << '\n';
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SignalWatcher::CatchReloadEarly();
  web::RaiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("climorad"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Climora data logger service"));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                   QStringLiteral("Folder of Climora.INI and Climora.db."),
                                   QStringLiteral("DIR"));
  const QCommandLineOption webDir(QStringLiteral("web-dir"),
                                  QStringLiteral("Folder of the web client."),
                                  QStringLiteral("DIR"));
  parser.addOptions({dataDir, webDir});
  parser.addPositionalArgument(
      QStringLiteral("command"),
      QStringLiteral("user add|passwd|list|disable|enable ... | audit verify|export ..."),
      QStringLiteral("[command]"));
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  parser.process(app);

  const QString programDir = QCoreApplication::applicationDirPath();
  ServiceOptions options;
  options.dataDir = parser.isSet(dataDir) ? parser.value(dataDir) : programDir;
  const QStringList command = parser.positionalArguments();
  if (!command.isEmpty()) return RunCommand(command, options.dataDir);
  options.webFolder = parser.isSet(webDir) ? parser.value(webDir) : DefaultWebFolder(programDir);

  Climorad service(options);
  QObject::connect(&service, &Climorad::Finished, &app, &QCoreApplication::exit,
                   Qt::QueuedConnection);
  if (!service.Start()) {
    service.Shutdown();
    return service.ExitCode();
  }
  return app.exec();
}
