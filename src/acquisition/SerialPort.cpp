#include "acquisition/SerialPort.h"

#include <QSerialPort>
#include <algorithm>
#include <chrono>

#include "acquisition/LinkAbort.h"

namespace {

using Clock = std::chrono::steady_clock;
// Longest single wait, so that an abort is noticed within this time.
constexpr int kSliceMs = 20;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Parity and stop-bit numbers as the link parameters carry them (0 none, 1 odd, 2 even, 3 mark,
// 4 space; 0 one, 1 one and a half, 2 two stop bits).
bool ToParity(uint8_t v, QSerialPort::Parity* out) {
  static constexpr QSerialPort::Parity kMap[] = {QSerialPort::NoParity, QSerialPort::OddParity,
                                                 QSerialPort::EvenParity, QSerialPort::MarkParity,
                                                 QSerialPort::SpaceParity};
  if (v >= std::size(kMap)) return false;
  *out = kMap[v];
  return true;
}

bool ToStopBits(uint8_t v, QSerialPort::StopBits* out) {
  static constexpr QSerialPort::StopBits kMap[] = {
      QSerialPort::OneStop, QSerialPort::OneAndHalfStop, QSerialPort::TwoStop};
  if (v >= std::size(kMap)) return false;
  *out = kMap[v];
  return true;
}

}  // namespace

SerialPort::SerialPort(const LinkAbort& abort) : abort_(abort) {}

SerialPort::~SerialPort() {
  Close();
}

bool SerialPort::IsOpen() const {
  return port_ && port_->isOpen();
}

int SerialPort::Open(const LinkParams& p) {
  Close();
  if (abort_.IsSet() || p.PortName.trimmed().isEmpty()) return kLinkError;
  port_ = std::make_unique<QSerialPort>();
  port_->setPortName(p.PortName.trimmed());
  if (!port_->open(QIODevice::ReadWrite) || !Configure(p)) {
    Close();
    return kLinkError;
  }
  // A late answer to an earlier reading may still wait in the driver; it is not this
  // reading's answer.
  port_->clear(QSerialPort::Input);
  gapMs_ = FrameGapMs(p);
  return kLinkOk;
}

int SerialPort::FrameGapMs(const LinkParams& p) {
  if (p.BaudRate <= 0 || p.BaudRate > 19200) return kMinGapMs;  // 1.75 ms, and the minimum
  const int halfStops = p.StopBits == 0 ? 2 : p.StopBits == 1 ? 3 : 4;
  const int halfBits = 2 * (1 + p.DataBits + (p.Parity != 0 ? 1 : 0)) + halfStops;
  // 3.5 characters of halfBits / 2 bits each, in whole milliseconds rounded up.
  const int ms = (7 * halfBits * 1000 / 4 + p.BaudRate - 1) / p.BaudRate;
  return std::max(ms, kMinGapMs);
}

bool SerialPort::Configure(const LinkParams& p) {
  QSerialPort::Parity parity;
  QSerialPort::StopBits stopBits;
  if (!ToParity(p.Parity, &parity) || !ToStopBits(p.StopBits, &stopBits)) return false;
  if (p.DataBits < 5 || p.DataBits > 8 || p.BaudRate <= 0) return false;
  return port_->setBaudRate(p.BaudRate) &&
         port_->setDataBits(static_cast<QSerialPort::DataBits>(p.DataBits)) &&
         port_->setParity(parity) && port_->setStopBits(stopBits);
}

void SerialPort::Close() {
  if (port_ && port_->isOpen()) port_->close();
  port_.reset();
}

int SerialPort::Write(const uint8_t* data, size_t length, int timeoutMs) {
  if (!IsOpen() || abort_.IsSet()) return kLinkError;
  const auto bytes = reinterpret_cast<const char*>(data);
  if (port_->write(bytes, static_cast<qint64>(length)) != static_cast<qint64>(length))
    return kLinkError;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (port_->bytesToWrite() > 0) {
    if (abort_.IsSet() || MsLeft(deadline) == 0) return kLinkError;
    if (!port_->waitForBytesWritten(std::min(kSliceMs, MsLeft(deadline))) &&
        port_->error() != QSerialPort::TimeoutError)
      return kLinkError;
    port_->clearError();
  }
  return kLinkOk;
}

int SerialPort::Read(uint8_t* buffer, size_t expected, int timeoutMs, size_t* got,
                     const FrameEndsShort& endsShort) {
  *got = 0;
  if (!IsOpen() || abort_.IsSet()) return kLinkError;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const qint64 n =
        port_->read(reinterpret_cast<char*>(buffer) + *got, static_cast<qint64>(expected - *got));
    if (n < 0) return kLinkError;
    *got += static_cast<size_t>(n);
    if (*got == expected) return TrailingBytes(MsLeft(deadline)) ? kLinkWrongLength : kLinkOk;
    if (n > 0 && endsShort && endsShort(buffer, *got)) return kLinkTimeout;
    if (abort_.IsSet()) return kLinkError;
    if (MsLeft(deadline) == 0) return kLinkTimeout;
    if (!port_->waitForReadyRead(std::min(kSliceMs, MsLeft(deadline))) &&
        port_->error() != QSerialPort::TimeoutError)
      return kLinkError;
    port_->clearError();
  }
}

// Waits one frame gap for a byte after a whole answer; any that come (until the line is quiet
// or timeoutMs) are read and dropped, so that the next reading does not take them for its own.
bool SerialPort::TrailingBytes(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool trailing = false;
  while (port_->bytesAvailable() > 0 || port_->waitForReadyRead(gapMs_)) {
    trailing = true;
    port_->readAll();
    if (abort_.IsSet() || MsLeft(deadline) == 0) break;
  }
  port_->clearError();
  return trailing;
}
