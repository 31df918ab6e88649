#pragma once
// The link layer a protocol worker uses for one reading: a serial port or a TCP connection,
// chosen by LinkParams::IsTcp, opened for the reading and closed after it. Runs in the
// worker's thread only; LinkAbort may be set from any thread.
#include <cstddef>
#include <cstdint>

#include "acquisition/LinkParams.h"
#include "acquisition/SerialPort.h"
#include "acquisition/TcpSocket.h"

class LinkAbort;

class Link {
 public:
  // A connect is bounded by the comm timeout like every other wait, and never longer than this.
  static constexpr int kConnectTimeoutMs = 30000;

  explicit Link(const LinkAbort& abort) : abort_(abort), serial_(abort), tcp_(abort) {}

  // 0 or -1. An open link is closed first.
  int Open(const LinkParams& p);
  int Close();  // always 0
  const LinkParams& Params() const { return params_; }
  bool IsTcp() const { return params_.IsTcp; }
  bool SerialOpen() const { return serial_.IsOpen(); }

  // 0; -1 on error; -3 for a serial link without an open port.
  int Send(const uint8_t* data, size_t length);
  // Receives `expected` bytes (at most TcpSocket::kMaxFrame) within TimeoutMs: 0, -1, -3 or -4;
  // *got tells how many bytes arrived. endsShort may end the wait for a frame that is complete
  // but short (-4 then, with the short frame in the buffer).
  int Receive(uint8_t* buffer, size_t expected, size_t* got,
              const TcpSocket::FrameEndsShort& endsShort = {});

 private:
  int TimeoutMs() const { return params_.TimeoutMs > 0 ? params_.TimeoutMs : 0; }

  const LinkAbort& abort_;
  LinkParams params_;
  SerialPort serial_;
  TcpSocket tcp_;
};
