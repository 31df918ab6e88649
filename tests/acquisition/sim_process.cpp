/*
 * Starts the simulator and talks to it for the tests. The constructor passes port 0 for the Modbus
 * TCP, YDN TCP and control ports, adds the caller's arguments, and collects standard output until
 * a "ready" line appears or the process stops. Every collected line is stored by its first word,
 * with the rest of the line as the value. port() reads the number after the last colon of such a
 * value, and Command() uses the control port to send one line and return one reply. SimDevice
 * fills a DeviceRecord for a simulated Modbus TCP device.
 */
#include "sim_process.h"

#include <QTcpSocket>

#include "support/TestUtil.h"

SimProcess::SimProcess(const QStringList& extraArgs) {
  process_.setProgram(CLIMORA_SIM_PATH);
  process_.setArguments(
      QStringList{"--modbus-tcp-port", "0", "--ydn-tcp-port", "0", "--control-port", "0"} +
      extraArgs);
  process_.setProcessChannelMode(QProcess::SeparateChannels);
  process_.start();
  if (!process_.waitForStarted(5000)) return;
  WaitUntil(
      [&] {
        process_.waitForReadyRead(20);
        output_ += QString::fromUtf8(process_.readAllStandardOutput());
        return output_.contains("ready\n") || process_.state() == QProcess::NotRunning;
      },
      10000);
  // The "ready" line and any other output line are stored as well. Only the names later looked up
  // matter.
  for (const QString& line : output_.split('\n', Qt::SkipEmptyParts)) {
    const QString name = line.section(' ', 0, 0);
    endpoints_[name] = line.section(' ', 1);
  }
  ok_ = output_.contains("ready\n");
}

SimProcess::~SimProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  // If the process does not stop within 3 seconds of terminate, it is killed and waited for again.
  if (!process_.waitForFinished(3000)) {
    process_.kill();
    process_.waitForFinished(3000);
  }
}

int SimProcess::port(const QString& endpoint) const {
  // An unknown endpoint gives an empty value, and therefore port 0.
  return endpoints_.value(endpoint).section(':', -1).toInt();
}

// Opens a fresh control connection for each line. A failure to connect or to get a reply is
// reported as its own "ERR ..." text, so callers' startsWith("ERR") checks also catch it.
QString SimProcess::Command(const QString& line) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(port("control")));
  if (!socket.waitForConnected(3000)) return "ERR no control connection";
  socket.write((line + "\n").toUtf8());
  while (!socket.canReadLine())
    if (!socket.waitForReadyRead(3000)) return "ERR no reply";
  return QString::fromUtf8(socket.readLine()).trimmed();
}

DeviceRecord SimDevice(const QString& name, int reg, int port, int unit) {
  DeviceRecord r;
  const char* values[kDeviceFieldCount] = {
      "",          "Ethernet", "Modbus TCP", "Temperature", "",     "I",    "0.0", "°C",
      "30",        "15",       "0.5",        "No use",      "9600", "NONE", "8",   "1",
      "127.0.0.1", "",         "",           "T",           "",     ""};
  // Copies the fixed defaults into every field first. Name, register, TCP port and unit id are
  // then overwritten from the arguments.
  for (int i = 0; i < kDeviceFieldCount; ++i) r[i] = QString::fromUtf8(values[i]);
  r[kName] = name;
  r[kRegister] = QString::number(reg);
  r[kTcpPort] = QString::number(port);
  r[kUnitId] = QString::number(unit);
  return r;
}
