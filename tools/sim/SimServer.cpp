/*
 * Runs the simulator's TCP listeners and serial ports on the Qt event loop. Incoming bytes collect
 * in a buffer for each connection or port. Consume cuts them into frames per protocol, the frame
 * functions build a Reply from the model, and Dispatch applies any endpoint fault and writes the
 * reply now, later or in two parts. Control-port lines go to Commands, whose hooks call back into
 * this class. The constructor only records listeners; Start opens them.
 */
#include "SimServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>

namespace sim {
namespace {

// Bytes left over after this long of silence on a serial line are the rest of a broken frame.
constexpr qint64 kSerialGapMs = 50;
// A buffer that passes this size without yielding frames is dropped, which bounds memory on bytes
// that never parse.
constexpr qsizetype kMaxPending = 4096;

uint16_t Word(const QByteArray& b, int at) {
  return static_cast<uint16_t>((uint8_t(b[at]) << 8) | uint8_t(b[at + 1]));
}

}  // namespace

Server::Server(Model& model, Options options)
    : model_(model),
      options_(std::move(options)),
      commands_(model, {[this](const QString& n, bool a) { return SetListening(n, a); },
                        [this] { return Endpoints().join("; "); }, [] { QCoreApplication::quit(); },
                        [this](const QString& p, const Addresses& a,
                               const std::vector<int>& ports) { return AddEndpoints(p, a, ports); },
                        [this](const Addresses& a, int port, EndpointFault f) {
                          return SetEndpointFault(a, port, f);
                        }}) {
  clock_.start();
  const auto addListener = [this](const char* name, Protocol p, int port) {
    // A negative port means no listener of that kind.
    if (port >= 0) listeners_.emplace_back(name, p, port, options_.bind);
  };
  addListener("modbus-tcp", Protocol::ModbusTcp, options_.modbusTcpPort);
  addListener("ydn-tcp", Protocol::YdnTcp, options_.ydnTcpPort);
  addListener("control", Protocol::Control, options_.controlPort);
  if (!options_.modbusRtuPath.isEmpty())
    serials_.push_back({"modbus-rtu", Protocol::ModbusRtu, options_.modbusRtuPath});
  if (!options_.ydnRtuPath.isEmpty())
    serials_.push_back({"ydn-rtu", Protocol::YdnRtu, options_.ydnRtuPath});
  Addresses plant;
  for (int n = 1; n <= options_.plant; ++n) plant.push_back(PlantAddress(n));
  // started_ is still false here, so these endpoints are only recorded until Start.
  if (!plant.empty()) AddEndpoints("modbus-tcp", plant, {options_.plantPort});
}

Server::~Server() = default;

bool Server::Start(QString* error) {
  // Set first so that endpoints added or faulted from now on open at once.
  started_ = true;
  for (Listener& l : listeners_) {
    if (l.endpoint) {
      if (!ApplyEndpointFault(l, error)) return false;
      continue;
    }
    // Read before Listen, which clears the flag.
    const bool refused = l.refused;  // set by the config file before the start
    if (!Listen(l, error)) return false;
    if (refused) SetListening(l.name, false);
  }
  for (SerialEnd& s : serials_)
    if (!OpenSerial(s, error)) return false;
  return true;
}

bool Server::Listen(Listener& l, QString* error) {
  // Created once per listener and reused when a closed listener reopens.
  if (!l.server) {
    l.server = new QTcpServer(this);
    connect(l.server, &QTcpServer::newConnection, this, [this, &l] { Accept(l); });
  }
  if (!l.server->listen(l.address, static_cast<quint16>(l.port))) {
    *error = QString("%1: cannot listen on %2 port %3: %4")
                 .arg(l.name, l.address.toString())
                 .arg(l.port)
                 .arg(l.server->errorString());
    return false;
  }
  // Endpoints then reports the port the system actually assigned.
  l.port = l.server->serverPort();  // port 0 becomes the port given by the system
  l.refused = false;
  return true;
}

bool Server::OpenSerial(SerialEnd& s, QString* error) {
  s.port = new QSerialPort(s.path, this);
  if (!s.port->open(QIODevice::ReadWrite)) {
    *error = QString("%1: cannot open %2: %3").arg(s.name, s.path, s.port->errorString());
    return false;
  }
  auto buffer = std::make_shared<QByteArray>();
  auto quiet = std::make_shared<QElapsedTimer>();
  quiet->start();
  connect(s.port, &QSerialPort::readyRead, this, [this, &s, buffer, quiet] {
    // More than 50 ms since the last read means the leftover bytes belong to a broken frame.
    if (quiet->restart() > kSerialGapMs) buffer->clear();
    buffer->append(s.port->readAll());
    Consume(s.protocol, *buffer, s.port);
  });
  return true;
}

QString Server::SetListening(const QString& name, bool accept) {
  for (Listener& l : listeners_) {
    // Only the first plain listener with this name changes; control and endpoint listeners are
    // skipped.
    if (l.name != name || l.protocol == Protocol::Control || l.endpoint) continue;
    if (!l.server) {  // not started yet: remembered for the start
      l.refused = !accept;
      return {};
    }
    if (accept) {
      QString error;
      // Reopening a listener that is already listening succeeds and changes nothing.
      return l.server->isListening() || Listen(l, &error) ? QString() : error;
    }
    l.server->close();
    l.refused = true;
    return {};
  }
  return "no listener " + name;
}

QStringList Server::Endpoints() const {
  QStringList lines;
  for (const Listener& l : listeners_) lines << EndpointLine(l);
  for (const SerialEnd& s : serials_) lines << s.name + " " + s.path;
  return lines;
}

void Server::Accept(Listener& l) {
  // Loops because one newConnection signal may stand for several pending connections.
  while (QTcpSocket* socket = l.server->nextPendingConnection()) {
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto buffer = std::make_shared<QByteArray>();
    const Protocol protocol = l.protocol;
    const EndpointFault* fault = l.endpoint ? &l.fault : nullptr;
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, protocol, fault] {
      buffer->append(socket->readAll());
      Consume(protocol, *buffer, socket, fault);
    });
    if (l.endpoint)  // refusing later drops the connections the endpoint has open
      connect(l.server, &QTcpServer::destroyed, socket, &QTcpSocket::abort);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }
}

void Server::Consume(Protocol protocol, QByteArray& buffer, QIODevice* device,
                     const EndpointFault* fault) {
  switch (protocol) {
    case Protocol::ModbusRtu:
      ConsumeModbusRtu(buffer, device);
      break;
    case Protocol::ModbusTcp:
      ConsumeModbusTcp(buffer, device, fault);
      break;
    case Protocol::YdnRtu:
    case Protocol::YdnTcp:
      ConsumeYdn(buffer, device, fault);
      break;
    case Protocol::Control:
      ConsumeControl(buffer, device);
      break;
  }
  // Runs after frames are taken, so only unparsed leftovers count toward the limit.
  if (buffer.size() > kMaxPending) buffer.clear();
}

void Server::ConsumeModbusRtu(QByteArray& buffer, QIODevice* device) {
  while (buffer.size() >= 2) {
    // Byte 1 is the function code; an unknown code shifts the buffer by one byte until a known
    // frame start lines up.
    const int length = RtuRequestLength(uint8_t(buffer[1]));
    if (length == 0) {
      buffer.remove(0, 1);  // not the start of a request we know: resynchronise
      continue;
    }
    if (buffer.size() < length) return;
    const QByteArray frame = buffer.left(length);
    // A frame checked together with its own CRC gives 0; a failure is taken as misalignment, and
    // the buffer shifts by one byte.
    if (Crc16(frame.constData(), length) != 0) {
      buffer.remove(0, 1);
      continue;
    }
    buffer.remove(0, length);
    Dispatch(device, ModbusRtuAnswer(model_, frame, Seconds()), "modbus-rtu");
  }
}

void Server::ConsumeModbusTcp(QByteArray& buffer, QIODevice* device, const EndpointFault* fault) {
  while (buffer.size() >= 7) {
    // The length counts the unit byte and the PDU: a read request has length 6, so its frame is 12
    // bytes.
    const int length = Word(buffer, 4);
    if (length < 2 || length > 254) {  // not Modbus: drop the connection
      buffer.clear();
      if (auto* socket = qobject_cast<QTcpSocket*>(device)) socket->abort();
      return;
    }
    if (buffer.size() < 6 + length) return;
    const QByteArray frame = buffer.left(6 + length);
    buffer.remove(0, 6 + length);
    Dispatch(device, ModbusTcpAnswer(model_, frame, Seconds()), "modbus-tcp", fault);
  }
}

void Server::ConsumeYdn(QByteArray& buffer, QIODevice* device, const EndpointFault* fault) {
  for (qsizetype end; (end = buffer.indexOf('\r')) >= 0;) {
    QByteArray frame = buffer.left(end + 1);
    buffer.remove(0, end + 1);
    // The last "~" before CR starts the frame, so noise before it is ignored; a piece with no "~"
    // is dropped.
    const qsizetype start = frame.lastIndexOf('~');
    if (start >= 0) Dispatch(device, YdnAnswer(model_, frame.mid(start), Seconds()), "ydn", fault);
  }
}

void Server::ConsumeControl(QByteArray& buffer, QIODevice* device) {
  for (qsizetype end; (end = buffer.indexOf('\n')) >= 0;) {
    const QString line = QString::fromUtf8(buffer.left(end));
    buffer.remove(0, end + 1);
    const QString reply = commands_.Apply(line);
    // Blank lines and comments give an empty reply, and nothing is written back.
    if (!reply.isEmpty()) device->write((reply + "\n").toUtf8());
  }
}

void Server::Dispatch(QIODevice* device, Reply reply, const char* what,
                      const EndpointFault* fault) {
  using Kind = EndpointFault::Kind;
  // A silent or black-hole endpoint drops the whole reply, including any close of the connection.
  if (fault && (fault->kind == Kind::Silent || fault->kind == Kind::Blackhole)) reply = {};
  // The endpoint's lateness adds to the unit's own delay.
  if (fault && fault->kind == Kind::Late) reply.delayMs += fault->lateMs;
  if (options_.verbose)
    std::fprintf(stderr, "%s: %s%s\n", what,
                 reply.send ? (reply.first + reply.second).toHex(' ').constData() : "no answer",
                 reply.closeConnection ? " (connection dropped)" : "");
  if (reply.closeConnection) {
    if (auto* socket = qobject_cast<QTcpSocket*>(device)) socket->abort();
    return;
  }
  if (!reply.send) return;
  // The device may be gone when a delayed or split part is due; the QPointer makes those writes do
  // nothing.
  QPointer<QIODevice> target(device);
  const auto write = [target](const QByteArray& bytes) {
    if (!target) return;
    target->write(bytes);
    if (auto* socket = qobject_cast<QTcpSocket*>(target.data())) socket->flush();
    if (auto* port = qobject_cast<QSerialPort*>(target.data())) port->flush();
  };
  const auto sendAll = [target, reply, write] {
    write(reply.first);
    // The second part is timed from the first part's write, so delay and split add up.
    if (!reply.second.isEmpty() && target)
      QTimer::singleShot(reply.splitMs, target, [write, second = reply.second] { write(second); });
  };
  if (reply.delayMs > 0) {
    // The timer is bound to the device, so it never fires after the device is destroyed.
    QTimer::singleShot(reply.delayMs, device, sendAll);
  } else {
    sendAll();
  }
}

}  // namespace sim
