#pragma once
// Peers for the link tests: a socat pty pair, and a scripted TCP peer on 127.0.0.1.
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/LinkParams.h"

// Two connected pseudo-terminals made by socat; `a` and `b` are paths to open.
class PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  bool ok() const { return ok_; }
  QString a() const { return dir_.filePath("a"); }
  QString b() const { return dir_.filePath("b"); }

 private:
  QTemporaryDir dir_;
  QProcess socat_;
  bool ok_ = false;
};

// A listening socket on 127.0.0.1 with an ephemeral port. Each accepted connection runs
// `script` in the peer thread with the connected descriptor.
class ScriptedTcpPeer {
 public:
  struct Chunk {
    std::vector<uint8_t> bytes;
    int delayMs = 0;  // pause before these bytes
  };
  // Reads `requestLength` bytes, then sends the chunks, then waits for the client to close
  // (or closes at once when closeAfter is set).
  ScriptedTcpPeer(size_t requestLength, std::vector<Chunk> chunks, bool closeAfter = false);
  ~ScriptedTcpPeer();
  int port() const { return port_; }
  std::vector<uint8_t> lastRequest() const;

 private:
  void Serve();

  size_t requestLength_;
  std::vector<Chunk> chunks_;
  bool closeAfter_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<uint8_t> lastRequest_;
  std::thread thread_;
};

// One end of a pty opened raw with plain POSIX calls, for scripted serial peers.
class RawSerialEnd {
 public:
  explicit RawSerialEnd(const QString& path);
  ~RawSerialEnd();
  bool ok() const { return fd_ >= 0; }
  // Reads until `terminator` has arrived (or `count` bytes when terminator is -1) or timeoutMs.
  std::vector<uint8_t> Read(size_t count, int terminator, int timeoutMs);
  void Write(const std::vector<uint8_t>& bytes);

 private:
  int fd_ = -1;
};

inline LinkParams TcpParams(int port, int timeoutMs = 2000, uint8_t unit = 1) {
  LinkParams p;
  p.IsTcp = true;
  p.Host = "127.0.0.1";
  p.TcpPort = port;
  p.TimeoutMs = timeoutMs;
  p.UnitId = unit;
  return p;
}

inline LinkParams SerialParams(const QString& path, int timeoutMs = 2000, uint8_t unit = 1) {
  LinkParams p;
  p.IsTcp = false;
  p.PortName = path;
  p.BaudRate = 9600;
  p.TimeoutMs = timeoutMs;
  p.UnitId = unit;
  return p;
}

// Milliseconds taken by f().
template <class F>
long long TimedMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}
