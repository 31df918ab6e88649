#pragma once
// A blocking TCP client connection for one reading, run in a worker thread. Every wait is
// bounded and ends at once when the worker's LinkAbort is set.
// Platform part: TcpSocketPosix.cpp holds the BSD-socket implementation.
#include <QString>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>

class LinkAbort;
struct sockaddr;

class TcpSocket {
 public:
  // Called with the bytes received so far; true when they form a complete frame that is
  // shorter than expected (no more bytes will come).
  using FrameEndsShort = std::function<bool(const uint8_t* data, size_t got)>;

  explicit TcpSocket(const LinkAbort& abort) : abort_(abort) {}
  ~TcpSocket() { Close(); }
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;

  // 0, or -1 when the host does not resolve, refuses, does not answer in time, or on abort.
  int Connect(const QString& host, int port, int timeoutMs);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  // Writes all bytes: 0, or -1 on error, timeout or abort.
  int Send(const uint8_t* data, size_t length, int timeoutMs);
  // Collects one answer of `expected` bytes (at most 512) into buffer. Bytes are collected
  // until that many arrived, endsShort says the frame is complete, or timeoutMs has passed.
  // 0 with exactly `expected` bytes; -4 for no answer, too few or too many bytes; -1 when the
  // connection fails (or closes before any byte) or on abort. *got holds the bytes seen.
  int Receive(uint8_t* buffer, size_t expected, int timeoutMs, const FrameEndsShort& endsShort,
              size_t* got);

  static constexpr size_t kMaxFrame = 512;
  using Clock = std::chrono::steady_clock;

 private:
  // Connects fd_ to one address; on failure fd_ is closed again.
  bool ConnectTo(const sockaddr* addr, unsigned length, Clock::time_point deadline);
  // Waits until fd_ is ready for `events` or the deadline; 1 ready, 0 timeout, -1 error/abort.
  int WaitFor(short events, int timeoutMs);

  const LinkAbort& abort_;
  int fd_ = -1;
};
