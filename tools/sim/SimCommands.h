#pragma once
// The simulator's command language, used by the config file (one command a line, "#" starts a
// comment) and by the control port (one command a line, answered "OK ..." or "ERR ...").
//
//   units <ids>|all                 which unit ids answer (default all: 1-247)
//   defaults | noregisters          load the default register map | remove every register
//   reg <ids>|all <n> [float] const <v> | ramp <from> <to> <per-second>
//                               | sine <mean> <amplitude> <period-s> | abshum <t-reg> <rh-reg>
//   fault <ids>|all <kind> [arg]    silent, delay <ms>, split <ms>, badcrc, exception <code>,
//                                   truncate <n>, extra <n>, lowercase, close, none
//   clear [<ids>|all]               remove the faults
//   refuse|accept modbus-tcp|ydn-tcp   close or reopen a listening port
//   requests <id>                   requests the unit has answered so far
//   ports | quit
// <ids> is a list such as 1,3,10-20.
#include <QString>
#include <functional>
#include <vector>

#include "SimModel.h"

namespace sim {

class Commands {
 public:
  struct Hooks {
    // Closes (accept false) or reopens a listener; returns an error text or an empty one.
    std::function<QString(const QString& listener, bool accept)> setListening;
    std::function<QString()> ports;
    std::function<void()> quit;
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

  Model& model_;
  Hooks hooks_;
};

// "1,3,10-20" or "all" into unit ids 0..255; false when the text is not such a list.
bool ParseUnits(const QString& text, std::vector<int>* units);

}  // namespace sim
