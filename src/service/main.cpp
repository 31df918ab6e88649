// climorad: Climora's logger as a service, without a display.
//   climorad [--data-dir DIR] [--web-dir DIR]        the service
//   climorad [--data-dir DIR] COMMAND [ARGS...]      a command instead (Commands.h)
#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "common/SignalWatcher.h"
#include "common/Version.h"
#include "service/Climorad.h"
#include "service/Commands.h"
#include "service/ServiceFolders.h"
#include "web/FileLimit.h"

namespace {

// The first word names the command, and the rest go to it. An unknown name lists the commands and
// gives exit code 2.
int RunCommand(const QStringList& positional, const QString& dataDir) {
  const ServiceCommand* command = FindServiceCommand(positional.first());
  if (!command) {
    std::fprintf(stderr, "climorad: unknown command \"%s\"; the commands are:\n%s",
                 qPrintable(positional.first()), qPrintable(ServiceCommandsHelp()));
    return 2;
  }
  return command->run(positional.mid(1), dataDir);
}

}  // namespace

int main(int argc, char** argv) {
  // This is the first call, made before the application object or any thread exists.
  SignalWatcher::CatchReloadEarly();
  web::RaiseOpenFileLimit();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("climorad"));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersionText));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Climora data logger service\n\nCommands:\n") +
                                   ServiceCommandsHelp());
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption dataDir(QStringLiteral("data-dir"),
                                   QStringLiteral("Folder of Climora.INI and Climora.db."),
                                   QStringLiteral("DIR"));
  const QCommandLineOption webDir(QStringLiteral("web-dir"),
                                  QStringLiteral("Folder of the web client."),
                                  QStringLiteral("DIR"));
  parser.addOptions({dataDir, webDir});
  parser.addPositionalArgument(QStringLiteral("command"),
                               QStringLiteral("A command to run instead of the service."),
                               QStringLiteral("[command [args...]]"));
  // What follows the command's name is the command's own (its options included).
  parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
  // process() exits by itself for --help, --version or an unknown option.
  parser.process(app);

  const QString programDir = QCoreApplication::applicationDirPath();
  ServiceOptions options;
  // Without --data-dir, the data folder is the program's own folder.
  options.dataDir = parser.isSet(dataDir) ? parser.value(dataDir) : programDir;
  // A command returns here, before the web and template folders or the service are set up, so a
  // command never starts the service.
  if (!parser.positionalArguments().isEmpty())
    return RunCommand(parser.positionalArguments(), options.dataDir);
  // --web-dir wins. Otherwise Web beside the program is used, or share/climora of an installed
  // copy.
  options.webFolder =
      parser.isSet(webDir) ? parser.value(webDir) : SharedFolder(programDir, QStringLiteral("Web"));
  options.templateFolder = SharedFolder(programDir, QStringLiteral("Sensor"));

  Climorad service(options);
  // Queued, so exit runs from the event loop even when Finished is emitted inside a handler.
  QObject::connect(&service, &Climorad::Finished, &app, &QCoreApplication::exit,
                   Qt::QueuedConnection);
  // A failed start still shuts the service down and returns its exit code, without entering the
  // event loop.
  if (!service.Start()) {
    service.Shutdown();
    return service.ExitCode();
  }
  return app.exec();
}
