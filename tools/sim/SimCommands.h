#pragma once
// The simulator's command language, used by the config file (one command a line, "#" starts a
// comment) and by the control port (one command a line, answered "OK ..." or "ERR ...").
//
//   units <ids>|all                 which unit ids answer (default all: 1-247)
//   defaults | noregisters          load the default register map | remove every register
//   reg <ids>|all <n> [float] const <v> | ramp <from> <to> <per-second>
//                               | sine <mean> <amplitude> <period-s> | abshum <t-reg> <rh-reg>
//   fault <ids>|all <kind> [arg]    silent, delay <ms>, split <ms>, badcrc, exception <code>,
//                                   truncate <n>, extra <n>, lowercase, close, wrongunit,
//                                   rtn <code> (YDN), none
//   clear [<ids>|all]               remove the faults
//   refuse|accept modbus-tcp|ydn-tcp   close or reopen a listening port
//   endpoints modbus-tcp|ydn-tcp <addresses> port <ports>
//                                   one more listener per address and port, each an endpoint
//   endpoint <addresses>:<port> blackhole|silent|late <ms>|refuse|none
//                                   a fault of those endpoints as a whole
//   requests <id>                   requests the unit has answered so far
//   ports | quit
// <ids> is a list such as 1,3,10-20; <addresses> one IPv4 address or a range such as
// 127.0.1.1-127.0.1.254; <ports> one port or a range such as 15020-15029.
#include <QHostAddress>
#include <QString>
#include <functional>
#include <vector>

#include "SimModel.h"

namespace sim {

// What an endpoint does with a connection, whatever the unit asked.
struct EndpointFault {
  enum class Kind {
    None,
    Blackhole,  // connects are never answered (the accept queue is full); no answers either
    Silent,     // connects are accepted, requests never answered
    Late,       // every answer lateMs later
    Refuse,     // nothing listens: connects are refused, open connections dropped
  };
  Kind kind = Kind::None;
  int lateMs = 0;
};

using Addresses = std::vector<QHostAddress>;

class Commands {
 public:
  static constexpr size_t kMaxEndpoints = 4096;

  struct Hooks {
    // Closes (accept false) or reopens a listener; returns an error text or an empty one.
    std::function<QString(const QString& listener, bool accept)> setListening;
    std::function<QString()> ports;
    std::function<void()> quit;
    // Adds a listener of protocol on every address and port; an error text or empty.
    std::function<QString(const QString& protocol, const Addresses&, const std::vector<int>&)>
        addEndpoints;
    // Sets the fault of the endpoints on those addresses and port; an error text or empty.
    std::function<QString(const Addresses&, int port, EndpointFault)> endpointFault;
  };

  Commands(Model& model, Hooks hooks) : model_(model), hooks_(std::move(hooks)) {}

  // One command: "OK" (maybe followed by text) or "ERR <reason>". Blank lines and comments: "".
  QString Apply(const QString& line);
  // A whole config file; empty when every line applied, else the first error with its line.
  QString ApplyFile(const QString& text);

 private:
  QString Reg(const QStringList& w);
  QString Fault(const QStringList& w);
  QString Clear(const QStringList& w);
  QString AddEndpoints(const QStringList& w);
  QString SetEndpointFault(const QStringList& w);

  Model& model_;
  Hooks hooks_;
};

// "1,3,10-20" or "all" into unit ids 0..255; false when the text is not such a list.
bool ParseUnits(const QString& text, std::vector<int>* units);
// "127.0.1.1" or "127.0.1.1-127.0.1.254" (IPv4, at most kMaxEndpoints addresses).
bool ParseAddresses(const QString& text, Addresses* out);

}  // namespace sim
