#include "acquisition/FailureReason.h"

#include "acquisition/DevicereaderParams.h"
#include "acquisition/LinkParams.h"

namespace {

const char* ModbusExceptionName(int code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "server device failure";
    default:
      return "unknown";
  }
}

}  // namespace

QString LinkFailureReason(int result) {
  switch (result) {
    case kLinkOk:
      return {};
    case kLinkError:
      return QStringLiteral("no connection, or the connection failed");
    case kLinkBadRecord:
      return QStringLiteral("the device's settings cannot be read");
    case kLinkNoPort:
      return QStringLiteral("no connection: the serial port is not open");
    case kLinkTimeout:
      return QStringLiteral("no answer within the timeout, or an answer of the wrong length");
    default:
      break;
  }
  if (result <= kModbusException1 && result >= kModbusException1 - 254) {
    const int code = kModbusException1 - result + 1;
    return QStringLiteral("Modbus exception %1 (%2)")
        .arg(code)
        .arg(QLatin1String(ModbusExceptionName(code)));
  }
  return QStringLiteral("link error %1").arg(result);
}

QString ReadingFailureReason(const DeviceReading& r) {
  if (r.result != 0) return LinkFailureReason(r.result);
  if (r.statusText == QLatin1String("Sensor ?")) return QStringLiteral("sensor error (9999)");
  if (r.statusText == QLatin1String("Sensor Comm"))
    return QStringLiteral("sensor communication error (9998)");
  return {};
}
