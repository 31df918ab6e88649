#pragma once
// A serial port opened for one reading, run in a worker thread: opened by path or name,
// configured from LinkParams, synchronous writes and reads with a total timeout. Waits are cut
// into short slices so that a LinkAbort ends them promptly.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "acquisition/LinkParams.h"

class LinkAbort;
class QSerialPort;

class SerialPort {
 public:
  // The quiet time that ends a frame: 3.5 characters at the line's speed (Modbus RTU's t3.5),
  // fixed above 19200 baud, and never below kMinGapMs, which covers the scheduling of a pty pair
  // or a USB converter.
  static constexpr int kMinGapMs = 5;
  static int FrameGapMs(const LinkParams& p);

  explicit SerialPort(const LinkAbort& abort);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // 0, or -1 when the port cannot be opened (missing, taken by another program) or does not
  // accept the settings; a port that was opened is closed again before -1 is returned.
  int Open(const LinkParams& p);
  void Close();
  bool IsOpen() const;
  // Writes all bytes within timeoutMs: 0, or -1.
  int Write(const uint8_t* data, size_t length, int timeoutMs);
  // Called with the bytes received so far; true when they form a complete frame that is
  // shorter than expected (an exception answer): no more bytes will come.
  using FrameEndsShort = std::function<bool(const uint8_t* data, size_t got)>;
  // Reads until `expected` bytes arrived, endsShort says the frame is complete, or timeoutMs
  // passed in total. 0 with all bytes, -4 with fewer (*got tells how many), -1 when the port
  // fails or on abort. After all bytes the line must stay quiet for the frame gap; bytes within
  // it make the answer too long: kLinkWrongLength (they are read and dropped).
  int Read(uint8_t* buffer, size_t expected, int timeoutMs, size_t* got,
           const FrameEndsShort& endsShort = {});

 private:
  bool Configure(const LinkParams& p);
  bool TrailingBytes(int timeoutMs);

  const LinkAbort& abort_;
  std::unique_ptr<QSerialPort> port_;
  int gapMs_ = kMinGapMs;
};
