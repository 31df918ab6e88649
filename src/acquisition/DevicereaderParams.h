#pragma once
// What the polling thread needs of one device record, with its numbers parsed, and the reading
// of one device through its protocol worker.
#include <QString>
#include <cstdint>

#include "acquisition/DevicereaderLinks.h"
#include "acquisition/Evaluation.h"
#include "acquisition/LinkParams.h"
#include "devices/DeviceRecord.h"

enum class Protocol { Modbus, Ydn };

struct DeviceParams {
  Protocol protocol = Protocol::Modbus;
  QString measurementType;
  QString variableType;
  QString displayingFormat;
  int32_t registerNumber = 0;  // a Modbus request carries its low 16 bits; a YDN field number
  int scaleDivisor = 1;
  LinkParams link;
};

// A whole decimal number as the record stores it (surrounding blanks allowed).
bool ParseRecordInt(const QString& text, int32_t& out);

// False when the record cannot be read: an unknown protocol, or a number the reading needs does
// not parse.
bool MakeDeviceParams(const DeviceRecord& rec, int commTimeoutSeconds, DeviceParams& out);

struct DeviceReading {
  int result = 0;  // 0, or the failing link/protocol code
  QString statusText;
  double value = 0.0;
};

// Opens the link, reads, decodes and closes it again (no close after a failed open).
DeviceReading ReadModbusDevice(ModbusLink& link, const DeviceParams& p);
DeviceReading ReadYdnDevice(YdnLink& link, const DeviceParams& p);

// One reading now, outside the polling (a test reading): a TCP device through an engine of its
// own, a serial one through fresh protocol workers.
DeviceReading ReadDeviceOnce(const DeviceParams& p);

// The reading a decoded answer stands for: the device's sensor-error answers ("Sensor ?",
// "Sensor Comm") become errors, anything else is a measurement whatever its value.
Reading ReadingOf(const DeviceReading& r);
