// Endpoints added by "endpoints" or --plant: one listener per address and port on the same
// event loop as the rest, each with a fault of its own (black hole, silent, late, refused).
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

#include "SimServer.h"

namespace sim {
namespace {

// A black hole's listener queues one connection at most (Linux takes backlog 0 as one); two
// connections of our own fill it, so that every further connect goes unanswered.
constexpr int kBlackholeBacklog = 0;
constexpr int kFillers = 2;
constexpr int kDefaultBacklog = 50;

}  // namespace

QHostAddress PlantAddress(int n) {
  const int i = std::max(n, 1) - 1;
  return QHostAddress(QString("127.0.%1.%2").arg(1 + i / 254).arg(1 + i % 254));
}

QString Server::EndpointLine(const Listener& l) const {
  const QString where = QString("%1:%2").arg(l.address.toString()).arg(l.port);
  if (!l.endpoint) return l.name + " " + where;
  return QString("endpoint %1 %2")
      .arg(l.protocol == Protocol::YdnTcp ? "ydn-tcp" : "modbus-tcp", where);
}

QString Server::AddEndpoints(const QString& protocol, const Addresses& addresses,
                             const std::vector<int>& ports) {
  const Protocol p = protocol == "ydn-tcp" ? Protocol::YdnTcp : Protocol::ModbusTcp;
  for (const QHostAddress& address : addresses) {
    for (int port : ports) {
      for (const Listener& l : listeners_)
        if (l.endpoint && l.address == address && port != 0 && l.port == port)
          return QString("endpoint %1:%2 exists already").arg(address.toString()).arg(port);
      listeners_.emplace_back("endpoint", p, port, address).endpoint = true;
      QString error;
      if (started_ && !ApplyEndpointFault(listeners_.back(), &error)) {
        listeners_.pop_back();
        return error;
      }
    }
  }
  return {};
}

QString Server::SetEndpointFault(const Addresses& addresses, int port, EndpointFault fault) {
  int found = 0;
  for (Listener& l : listeners_) {
    if (!l.endpoint || l.port != port ||
        std::find(addresses.begin(), addresses.end(), l.address) == addresses.end())
      continue;
    ++found;
    l.fault = fault;
    QString error;
    if (started_ && !ApplyEndpointFault(l, &error)) return error;
  }
  return found > 0 ? QString() : QString("no endpoint on port %1 there").arg(port);
}

// Starts the endpoint afresh for its fault: the old listener goes with the connections it had
// accepted, and a new one listens unless the endpoint refuses.
bool Server::ApplyEndpointFault(Listener& l, QString* error) {
  DropFillers(l);
  delete l.server;
  l.server = nullptr;
  using Kind = EndpointFault::Kind;
  if (l.fault.kind == Kind::Refuse) return true;
  const bool blackhole = l.fault.kind == Kind::Blackhole;
  l.server = new QTcpServer(this);
  connect(l.server, &QTcpServer::newConnection, this, [this, &l] { Accept(l); });
  l.server->setListenBacklogSize(blackhole ? kBlackholeBacklog : kDefaultBacklog);
  if (!Listen(l, error)) return false;
  if (blackhole) {
    l.server->pauseAccepting();
    FillAcceptQueue(l);
  }
  return true;
}

void Server::FillAcceptQueue(Listener& l) {
  for (int i = 0; i < kFillers; ++i) {
    auto* socket = new QTcpSocket(this);
    socket->connectToHost(l.address, quint16(l.port));
    l.fillers.push_back(socket);
  }
}

void Server::DropFillers(Listener& l) {
  for (QTcpSocket* socket : l.fillers) {
    socket->abort();
    socket->deleteLater();
  }
  l.fillers.clear();
}

}  // namespace sim
