/*
 * Turns one device record's text fields into the parsed DeviceParams a reading needs, and turns a
 * decoded answer into a Reading for the evaluation. MakeDeviceParams runs ParseProtocol,
 * RegisterNumber and MakeLinkParams in that order, because the register number depends on the
 * protocol found first. The parameters are built in a local and moved into out only at the end, so
 * any failure leaves out untouched. All numeric fields go through ParseRecordInt.
 */
#include "acquisition/DevicereaderParams.h"

#include "acquisition/Decoding.h"
#include "acquisition/Evaluation.h"

namespace {

bool Is(const QString& s, const char* text) {
  return s == QLatin1String(text);
}

// Both transports of a protocol give the same value, since TCP or serial is taken from the
// record's network flag in MakeLinkParams. Any other text, including a different letter case, is
// rejected.
bool ParseProtocol(const QString& text, Protocol& out) {
  if (Is(text, "Modbus TCP") || Is(text, "Modbus RTU")) {
    out = Protocol::Modbus;
    return true;
  }
  if (Is(text, "YDN TCP") || Is(text, "YDN RTU")) {
    out = Protocol::Ydn;
    return true;
  }
  return false;
}

// YDN devices answer with a fixed frame: temperature and humidity have their own fields.
bool RegisterNumber(const DeviceRecord& rec, Protocol protocol, int32_t& out) {
  const QString& type = rec[kMeasurementType];
  if (protocol == Protocol::Ydn) {
    // For YDN temperature and humidity the record's register column is ignored and the fixed field
    // number is used.
    if (Is(type, "Temperature")) return out = 13, true;
    if (Is(type, "Humidity")) return out = 17, true;
    if (Is(type, "Absolute Humidity")) return out = 0, true;  // reads both fields itself
  }
  return ParseRecordInt(rec[kRegister], out);
}

bool MakeLinkParams(const DeviceRecord& rec, int commTimeoutSeconds, LinkParams& p) {
  int32_t unit = 0;
  if (!ParseRecordInt(rec[kUnitId], unit)) return false;
  // Only the low 8 bits are kept: a unit of 257 gives 1.
  p.UnitId = uint8_t(unit & 0xFF);
  p.TimeoutMs = commTimeoutSeconds * 1000;
  p.IsTcp = rec.IsNetwork();
  if (p.IsTcp) {
    p.Host = rec[kIpAddress];
    return ParseRecordInt(rec[kTcpPort], p.TcpPort);
  }
  p.PortName = rec[kSerialPort];
  const QString& parity = rec[kParity];
  // Any other text, such as "EVEN" or an empty cell, gives 2; the stop bits below likewise give 2
  // for anything but "1" or "1.5".
  p.Parity = Is(parity, "NONE") ? 0 : (Is(parity, "ODD") ? 1 : 2);
  const QString& stop = rec[kStopBits];
  p.StopBits = Is(stop, "1") ? 0 : (Is(stop, "1.5") ? 1 : 2);
  int32_t dataBits = 0;
  if (!ParseRecordInt(rec[kDataSize], dataBits)) return false;
  p.DataBits = uint8_t(dataBits & 0xFF);
  return ParseRecordInt(rec[kBaudRate], p.BaudRate);
}

}  // namespace

bool ParseRecordInt(const QString& text, int32_t& out) {
  bool ok = false;
  // Base 10 after trimming: " 42 " gives 42, while "4.2" or "" fails and leaves out unchanged.
  const int v = text.trimmed().toInt(&ok, 10);
  if (ok) out = v;
  return ok;
}

bool MakeDeviceParams(const DeviceRecord& rec, int commTimeoutSeconds, DeviceParams& out) {
  DeviceParams p;
  // The limits are the evaluation's business: a limit that does not parse never stops a reading.
  if (!ParseProtocol(rec[kProtocol], p.protocol) ||
      !RegisterNumber(rec, p.protocol, p.registerNumber) ||
      !MakeLinkParams(rec, commTimeoutSeconds, p.link))
    return false;
  p.measurementType = rec[kMeasurementType];
  p.variableType = rec[kVariableType];
  p.displayingFormat = rec[kDisplayingFormat];
  p.scaleDivisor = ScaleDivisor(p.displayingFormat);
  out = std::move(p);
  return true;
}

// Only the exact status texts count as errors; r.result is not looked at here.
Reading ReadingOf(const DeviceReading& r) {
  if (r.statusText == QLatin1String("Sensor ?"))
    return Reading::Failed(int(kSensorError), r.statusText);
  if (r.statusText == QLatin1String("Sensor Comm"))
    return Reading::Failed(int(kSensorCommError), r.statusText);
  return Reading::Measured(r.value, r.statusText);
}
