#pragma once
// The link parameters of one reading, handed to a protocol worker before it opens the link.
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>

// Sees every frame a link sends (sent true) or receives, on the worker's thread. Polling sets
// none; a test reading records its request and answer frames with it.
using FrameRecorder = std::function<void(bool sent, const uint8_t* data, size_t length)>;

struct LinkParams {
  bool IsTcp = false;       // the record's serial port text is "No use"
  QString PortName;         // serial only, e.g. /dev/ttyUSB0 or COM3
  int32_t BaudRate = 9600;  // serial only
  uint8_t Parity = 0;       // 0 none, 1 odd, 2 even (any other text)
  uint8_t StopBits = 0;     // 0 one, 1 one and a half, 2 two (any other text)
  uint8_t DataBits = 8;     // serial only
  int32_t TimeoutMs = 20000;
  QString Host;            // TCP only
  int32_t TcpPort = 502;   // TCP only
  uint8_t UnitId = 1;      // Modbus unit/slave address or YDN address
  bool KeepOpen = false;   // TCP only: the connection stays open across readings
  FrameRecorder Recorder;  // may be empty
};

// Result codes of the link and protocol operations. Every failure keeps its reason: the stored
// records only know "Error", the faces show FailureReason's words for the code.
enum LinkResult : int {
  kLinkOk = 0,
  kLinkError = -1,           // an OS call failed, the connection raised an error, the open failed
  kLinkBadRecord = -2,       // the device's record cannot be read (nothing was sent)
  kLinkNoPort = -3,          // serial link selected but no port open
  kLinkTimeout = -4,         // no answer (no byte) within the timeout
  kLinkRefused = -5,         // the endpoint refused the connection
  kLinkUnreachable = -6,     // the host does not resolve, or no route to it
  kLinkConnectTimeout = -7,  // the connect was not answered within the timeout
  kLinkWrongLength = -8,     // an answer, but too short or too long
  kLinkBadCheck = -9,        // the answer's CRC or checksum does not check
  kLinkWrongAddress = -10,   // the answer comes from another unit or address, or another function
  kLinkWrongTransaction = -11,  // a Modbus TCP answer to another transaction
  kLinkClosed = -12,            // the peer closed the connection before a whole answer
  // Modbus exception code c (1..255) is kModbusException1 - (c - 1).
  kModbusException1 = -51,
  kModbusException2 = -52,
  kModbusException3 = -53,
  kModbusException4 = -54,
  kModbusExceptionLast = kModbusException1 - 254,
  // YDN return code r (1..255, RTN other than 00) is kYdnReturn1 - (r - 1).
  kYdnReturn1 = -401,
  kYdnReturnLast = kYdnReturn1 - 254,
};

constexpr int ModbusExceptionResult(int code) {
  return kModbusException1 - (code - 1);
}
constexpr int YdnReturnResult(int rtn) {
  return kYdnReturn1 - (rtn - 1);
}
