#pragma once
// The serial ports the system offers right now, in the order it lists them, named so that the
// link layer can open them (a device path such as /dev/ttyUSB0, or COM3 on Windows).
#include <QStringList>

QStringList AvailableSerialPorts();
