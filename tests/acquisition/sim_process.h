#pragma once
// Runs climora-sim for a test: every TCP port chosen by the system, endpoints read from its
// output, commands sent over its control port.
#include <QMap>
#include <QProcess>
#include <QStringList>

#include "devices/DeviceRecord.h"

// A Modbus TCP temperature device of the simulator's map (limits 15 / 30, hysteresis 0.5).
DeviceRecord SimDevice(const QString& name, int reg, int port, int unit);

class SimProcess {
 public:
  explicit SimProcess(const QStringList& extraArgs = {});
  ~SimProcess();
  bool ok() const { return ok_; }
  int port(const QString& endpoint) const;  // "modbus-tcp", "ydn-tcp", "control"
  // Sends one command line; returns the reply line ("OK ..." / "ERR ...").
  QString Command(const QString& line);
  QString output() const { return output_; }

 private:
  QProcess process_;
  QMap<QString, QString> endpoints_;
  QString output_;
  bool ok_ = false;
};
