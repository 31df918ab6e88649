#pragma once
// The simulator's I/O: Modbus TCP and YDN TCP listeners, Modbus RTU and YDN RTU on serial
// paths, and the text control port, all on one Qt event loop.
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QString>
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
};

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
    QString name;
    Protocol protocol;
    int port;
    QTcpServer* server = nullptr;
    bool refused = false;
  };
  struct SerialEnd {
    QString name;
    Protocol protocol;
    QString path;
    QSerialPort* port = nullptr;
  };

  bool Listen(Listener& l, QString* error);
  bool OpenSerial(SerialEnd& s, QString* error);
  void Accept(Listener& l);
  // Takes whole requests off the front of buffer and answers them on device.
  void Consume(Protocol protocol, QByteArray& buffer, QIODevice* device);
  void ConsumeModbusRtu(QByteArray& buffer, QIODevice* device);
  void ConsumeModbusTcp(QByteArray& buffer, QIODevice* device);
  void ConsumeYdn(QByteArray& buffer, QIODevice* device);
  void ConsumeControl(QByteArray& buffer, QIODevice* device);
  void Dispatch(QIODevice* device, const Reply& reply, const char* what);
  double Seconds() const { return clock_.elapsed() / 1000.0; }

  Model& model_;
  Options options_;
  Commands commands_;
  QElapsedTimer clock_;
  // Filled once by the constructor; handlers keep references to the elements.
  std::vector<Listener> listeners_;
  std::vector<SerialEnd> serials_;
};

}  // namespace sim
