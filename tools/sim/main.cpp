// climora-sim: simulated Modbus RTU/TCP and YDN RTU/TCP devices for trying Climora without
// hardware and for its tests. Prints one line per endpoint, then "ready".
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#ifdef __unix__
#include <sys/resource.h>
#endif

#include "SimServer.h"

namespace {

// A port number, "0" for one the system picks, or "off".
bool ParsePort(const QString& text, int* port) {
  // "off" becomes -1, the value Options treats as a listener that is not opened.
  if (text == "off") {
    *port = -1;
    return true;
  }
  // toInt leaves ok false for non-numeric text such as "12a", so that text fails here and "0"
  // passes as the system-picked port.
  bool ok = false;
  *port = text.toInt(&ok);
  return ok && *port >= 0 && *port <= 65535;
}

// Every endpoint and connection is a descriptor: a plant needs more than the usual 1024.
void RaiseFileLimit() {
#ifdef __unix__
  rlimit limit{};
  // Only the soft limit is raised, up to the hard limit; when getrlimit fails or the two are
  // already equal nothing changes.
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
#endif
}

// Returns 2 so main can hand it straight back as the process exit status after the message on
// stderr.
int Fail(const QString& message) {
  std::fprintf(stderr, "climora-sim: %s\n", qPrintable(message));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("climora-sim");
  QCommandLineParser parser;
  parser.setApplicationDescription("Simulated Modbus RTU/TCP and YDN RTU/TCP devices.");
  parser.addHelpOption();
  // The last argument is the default value, so parser.value() yields "1502" when the option is
  // absent.
  const QCommandLineOption modbusTcp("modbus-tcp-port", "Modbus TCP port, 0 or off.", "port",
                                     "1502");
  const QCommandLineOption ydnTcp("ydn-tcp-port", "YDN TCP port, 0 or off.", "port", "1503");
  const QCommandLineOption control("control-port", "Control port, 0 or off.", "port", "1504");
  const QCommandLineOption rtu("rtu", "Serve Modbus RTU on this serial path.", "path");
  const QCommandLineOption ydnRtu("ydn-rtu", "Serve YDN on this serial path.", "path");
  const QCommandLineOption bind("bind", "Address to listen on.", "address", "127.0.0.1");
  const QCommandLineOption config("config", "Config file (commands, one a line).", "file");
  const QCommandLineOption verbose("verbose", "Print every answer on stderr.");
  const QCommandLineOption plant("plant", "Modbus TCP endpoints on 127.0.1.1 onwards.", "n", "0");
  const QCommandLineOption plantPort("plant-port", "Port of the plant's endpoints.", "port",
                                     "15020");
  parser.addOptions(
      {modbusTcp, ydnTcp, control, rtu, ydnRtu, bind, config, verbose, plant, plantPort});
  // QCommandLineParser::process exits the program itself on --help or an unknown option.
  parser.process(app);

  sim::Options options;
  if (!ParsePort(parser.value(modbusTcp), &options.modbusTcpPort) ||
      !ParsePort(parser.value(ydnTcp), &options.ydnTcpPort) ||
      !ParsePort(parser.value(control), &options.controlPort))
    return Fail("a port is a number from 0 to 65535 or off");
  if (!options.bind.setAddress(parser.value(bind))) return Fail("bad --bind address");
  options.modbusRtuPath = parser.value(rtu);
  options.ydnRtuPath = parser.value(ydnRtu);
  options.verbose = parser.isSet(verbose);
  // ParsePort also accepts "off" as -1, so the plantPort < 0 test below is what rejects "off" for
  // --plant-port.
  bool plantOk = false;
  options.plant = parser.value(plant).toInt(&plantOk);
  if (!plantOk || options.plant < 0 || options.plant > int(sim::Commands::kMaxEndpoints) ||
      !ParsePort(parser.value(plantPort), &options.plantPort) || options.plantPort < 0)
    return Fail("--plant takes 0 to 4096 endpoints, --plant-port a port number");
  RaiseFileLimit();

  sim::Model model;
  sim::Server server(model, options);
  // The config commands run before Start, so anything they set on the model is in place before the
  // first listener accepts a connection.
  if (parser.isSet(config)) {
    QFile file(parser.value(config));
    if (!file.open(QIODevice::ReadOnly)) return Fail("cannot read " + file.fileName());
    model.ClearRegisters();  // the file says which registers exist ("defaults" loads the map)
    const QString error = server.commands().ApplyFile(QString::fromUtf8(file.readAll()));
    if (!error.isEmpty()) return Fail(file.fileName() + ": " + error);
  }
  QString error;
  if (!server.Start(&error)) return Fail(error);
  // The endpoint lines come before "ready", so a reader that waits for "ready" has already seen
  // every address.
  for (const QString& line : server.Endpoints()) std::printf("%s\n", qPrintable(line));
  std::printf("ready\n");
  // stdout is block-buffered when it is a pipe, so without this flush a parent process could wait
  // forever for "ready".
  std::fflush(stdout);
  // From here one event loop serves every listener, serial path and control connection.
  return app.exec();
}
