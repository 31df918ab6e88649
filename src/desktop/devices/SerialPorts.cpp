/*
 * Lists the ports Qt reports: the short port name on Windows, the full device path elsewhere.
 */
#include "desktop/devices/SerialPorts.h"

#include <QSerialPortInfo>

QStringList AvailableSerialPorts() {
  QStringList names;
  const auto ports = QSerialPortInfo::availablePorts();
  for (const QSerialPortInfo& p : ports) {
#ifdef Q_OS_WIN
    names << p.portName();
#else
    names << p.systemLocation();
#endif
  }
  return names;
}
