/*
 * Turns a link or protocol result code, or a finished reading, into the words shown for its
 * failure. LinkFailureReason tries the single-valued codes first, then the band of Modbus
 * exception results, then the band of YDN return results, and falls back to the bare number.
 * ReadingFailureReason uses it for any nonzero result and otherwise looks at the status text. An
 * empty string means no failure.
 */
#include "acquisition/FailureReason.h"

#include "acquisition/DevicereaderParams.h"
#include "acquisition/LinkParams.h"

namespace {

// Codes without a case, such as 7 or 9, read "unknown".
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
    case 5:
      return "acknowledge";
    case 6:
      return "server device busy";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target device failed to respond";
    default:
      return "unknown";
  }
}

// The return codes of YD/T 1363.3 answers; 0x80 to 0xEF are the device maker's own.
const char* YdnReturnName(int rtn) {
  switch (rtn) {
    case 1:
      return "version error";
    case 2:
      return "checksum error";
    case 3:
      return "length checksum error";
    case 4:
      return "invalid command";
    case 5:
      return "command format error";
    case 6:
      return "invalid data";
    default:
      return rtn >= 0x80 && rtn <= 0xEF ? "device-specific" : "unknown";
  }
}

// Gives an empty string for any code not listed here, which LinkFailureReason takes as "look
// further".
QString FixedReason(int result) {
  switch (result) {
    case kLinkError:
      return QStringLiteral("no connection, or the connection failed");
    case kLinkBadRecord:
      return QStringLiteral("the device's settings cannot be read");
    case kLinkNoPort:
      return QStringLiteral("no connection: the serial port is not open");
    case kLinkTimeout:
      return QStringLiteral("no answer within the timeout");
    case kLinkRefused:
      return QStringLiteral("no connection: refused");
    case kLinkUnreachable:
      return QStringLiteral("no connection: host unreachable");
    case kLinkConnectTimeout:
      return QStringLiteral("no connection: timed out");
    case kLinkWrongLength:
      return QStringLiteral("answer of the wrong length");
    case kLinkBadCheck:
      return QStringLiteral("bad CRC or checksum");
    case kLinkWrongAddress:
      return QStringLiteral("answer from the wrong address");
    case kLinkWrongTransaction:
      return QStringLiteral("answer to another transaction");
    case kLinkClosed:
      return QStringLiteral("connection closed by the device");
    default:
      return {};
  }
}

}  // namespace

QString LinkFailureReason(int result) {
  if (result == kLinkOk) return {};
  if (QString fixed = FixedReason(result); !fixed.isEmpty()) return fixed;
  // The Modbus band runs from -51 down to -305; e.g. -53 gives code -51 - (-53) + 1 = 3, "Modbus
  // exception 3 (illegal data value)".
  if (result <= kModbusException1 && result >= kModbusExceptionLast) {
    const int code = kModbusException1 - result + 1;
    return QStringLiteral("Modbus exception %1 (%2)")
        .arg(code)
        .arg(QLatin1String(ModbusExceptionName(code)));
  }
  if (result <= kYdnReturn1 && result >= kYdnReturnLast) {
    // E.g. -529 gives rtn 129, printed as two hex digits: "YDN return code 81 (device-specific)".
    const int rtn = kYdnReturn1 - result + 1;
    return QStringLiteral("YDN return code %1 (%2)")
        .arg(rtn, 2, 16, QLatin1Char('0'))
        .arg(QLatin1String(YdnReturnName(rtn)));
  }
  // A code outside the list and both bands, e.g. -20, reads "link error -20".
  return QStringLiteral("link error %1").arg(result);
}

QString ReadingFailureReason(const DeviceReading& r) {
  // A link failure wins over the status text.
  if (r.result != 0) return LinkFailureReason(r.result);
  if (r.statusText == QLatin1String("Sensor ?")) return QStringLiteral("sensor error (9999)");
  if (r.statusText == QLatin1String("Sensor Comm"))
    return QStringLiteral("sensor communication error (9998)");
  return {};
}
