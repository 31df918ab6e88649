#pragma once
// The simulator's I/O: Modbus TCP and YDN TCP listeners, Modbus RTU and YDN RTU on serial
// paths, and the text control port, all on one Qt event loop (one thread polling every socket,
// however many endpoints there are).
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <deque>
#include <memory>
#include <vector>

#include "SimCommands.h"
#include "SimFrames.h"
#include "SimModel.h"

class QIODevice;
class QSerialPort;
class QTcpServer;
class QTcpSocket;

namespace sim {

struct Options {
  QHostAddress bind = QHostAddress::LocalHost;
  int modbusTcpPort = 1502;  // -1: off
  int ydnTcpPort = 1503;
  int controlPort = 1504;
  QString modbusRtuPath;  // empty: off
  QString ydnRtuPath;
  bool verbose = false;
  int plant = 0;  // Modbus TCP endpoints on 127.0.1.1 onwards, one per address
  int plantPort = 15020;
};

// The n-th address (from 1) of a plant: 127.0.1.1 .. 127.0.1.254, then 127.0.2.1 and so on.
QHostAddress PlantAddress(int n);

enum class Protocol { ModbusRtu, ModbusTcp, YdnRtu, YdnTcp, Control };

class Server : public QObject {
 public:
  Server(Model& model, Options options);
  ~Server() override;

  // Opens every listener and serial path; false with a reason when one cannot be opened.
  bool Start(QString* error);
  // Closes (accept false) or reopens a TCP listener on its port; an error text or empty.
  QString SetListening(const QString& name, bool accept);
  // One line per endpoint: "<name> <address>".
  QStringList Endpoints() const;
  Commands& commands() { return commands_; }

 private:
  struct Listener {
    Listener(QString n, Protocol p, int number, QHostAddress a)
        : name(std::move(n)), protocol(p), port(number), address(std::move(a)) {}
    QString name;
    Protocol protocol;
    int port;
    QHostAddress address;
    QTcpServer* server = nullptr;
    bool refused = false;
    bool endpoint = false;  // added by "endpoints" or --plant: has an EndpointFault
    EndpointFault fault;
    std::vector<QTcpSocket*> fillers;  // connections that fill a black hole's accept queue
  };
  struct SerialEnd {
    QString name;
    Protocol protocol;
    QString path;
    QSerialPort* port = nullptr;
  };

  bool Listen(Listener& l, QString* error);
  // SimEndpoints.cpp: endpoints added by command, and their faults.
  QString AddEndpoints(const QString& protocol, const Addresses& addresses,
                       const std::vector<int>& ports);
  QString SetEndpointFault(const Addresses& addresses, int port, EndpointFault fault);
  bool ApplyEndpointFault(Listener& l, QString* error);
  void FillAcceptQueue(Listener& l);
  void DropFillers(Listener& l);
  QString EndpointLine(const Listener& l) const;
  bool OpenSerial(SerialEnd& s, QString* error);
  void Accept(Listener& l);
  // Takes whole requests off the front of buffer and answers them on device.
  // fault: the endpoint's, null for the serial ends.
  void Consume(Protocol protocol, QByteArray& buffer, QIODevice* device,
               const EndpointFault* fault = nullptr);
  void ConsumeModbusRtu(QByteArray& buffer, QIODevice* device);
  void ConsumeModbusTcp(QByteArray& buffer, QIODevice* device, const EndpointFault* fault);
  void ConsumeYdn(QByteArray& buffer, QIODevice* device, const EndpointFault* fault);
  void ConsumeControl(QByteArray& buffer, QIODevice* device);
  void Dispatch(QIODevice* device, Reply reply, const char* what,
                const EndpointFault* fault = nullptr);
  double Seconds() const { return clock_.elapsed() / 1000.0; }

  Model& model_;
  Options options_;
  Commands commands_;
  QElapsedTimer clock_;
  // Handlers keep references to the elements: a deque keeps them where they are when
  // endpoints are added.
  std::deque<Listener> listeners_;
  std::vector<SerialEnd> serials_;
  bool started_ = false;
};

}  // namespace sim
