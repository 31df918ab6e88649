/*
 * Implements the test peers. PtyPair runs socat to make two linked pseudo-terminals under a
 * temporary directory, ScriptedTcpPeer listens on loopback and serves one connection at a time
 * from its own thread, and RawSerialEnd reads and writes one pty end directly. The peer thread
 * reads the request up to requestLength_ bytes and stores it under mutex_ for lastRequest(). It
 * then sends each chunk after its pause, and either closes or waits for the client to close. Every
 * wait polls stop_ in short slices, so the destructor's join returns soon after it sets stop_.
 */
#include "link_test_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <QFileInfo>

#include "support/TestUtil.h"

PtyPair::PtyPair() {
  if (!dir_.isValid()) return;
  // raw and echo=0 keep the pty from echoing or translating bytes, so frames pass through
  // unchanged.
  socat_.start("socat", {"pty,raw,echo=0,link=" + a(), "pty,raw,echo=0,link=" + b()});
  if (!socat_.waitForStarted(5000)) return;
  // socat makes the link files only after it starts, so ok_ waits for both paths to exist.
  ok_ = WaitUntil([&] { return QFileInfo::exists(a()) && QFileInfo::exists(b()); }, 5000);
}

PtyPair::~PtyPair() {
  // After a failed start there is no process to stop.
  if (socat_.state() == QProcess::NotRunning) return;
  socat_.terminate();
  if (!socat_.waitForFinished(3000)) {
    socat_.kill();
    socat_.waitForFinished(3000);
  }
}

ScriptedTcpPeer::ScriptedTcpPeer(size_t requestLength, std::vector<Chunk> chunks, bool closeAfter)
    : requestLength_(requestLength), chunks_(std::move(chunks)), closeAfter_(closeAfter) {
  // The port is left as 0 when bind, listen or getsockname fails, and the thread is not started;
  // tests check port() > 0.
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Binding to port 0 lets the system pick a free port, which getsockname then reads back.
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::listen(listenFd_, 4) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return;
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

ScriptedTcpPeer::~ScriptedTcpPeer() {
  // Serve sees stop_ within one 20 ms poll slice, so join does not hang on a blocked accept or
  // recv.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  ::close(listenFd_);
}

std::vector<uint8_t> ScriptedTcpPeer::lastRequest() const {
  std::lock_guard lock(mutex_);
  return lastRequest_;
}

namespace {
// Waits for fd to become readable, in short slices so that stop is noticed; false on stop.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0) return true;
  }
  return false;
}
}  // namespace

void ScriptedTcpPeer::Serve() {
  while (WaitReadable(listenFd_, stop_)) {
    const int fd = ::accept(listenFd_, nullptr, nullptr);
    if (fd < 0) continue;
    std::vector<uint8_t> request;
    uint8_t byte[256];
    while (request.size() < requestLength_ && WaitReadable(fd, stop_)) {
      const ssize_t n = ::recv(fd, byte, sizeof byte, 0);
      // A closed or failed connection ends the request early; whatever arrived is still recorded.
      if (n <= 0) break;
      request.insert(request.end(), byte, byte + n);
    }
    {
      std::lock_guard lock(mutex_);
      lastRequest_ = request;
    }
    for (const auto& c : chunks_) {
      // The pause is slept in 5 ms steps so a stopping peer does not wait out a long delay.
      for (int waited = 0; waited < c.delayMs && !stop_; waited += 5) QThread::msleep(5);
      ::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
    }
    // Hold the connection until the client closes it.
    while (!closeAfter_ && WaitReadable(fd, stop_) && ::recv(fd, byte, sizeof byte, 0) > 0) {
    }
    ::close(fd);
  }
}

RawSerialEnd::RawSerialEnd(const QString& path) {
  fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return;
  termios t{};
  ::tcgetattr(fd_, &t);
  ::cfmakeraw(&t);
  ::tcsetattr(fd_, TCSANOW, &t);
}

RawSerialEnd::~RawSerialEnd() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<uint8_t> RawSerialEnd::Read(size_t count, int terminator, int timeoutMs) {
  std::vector<uint8_t> bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd_, POLLIN, 0};
    // The 10 ms poll lets the loop re-check the deadline even when nothing arrives.
    if (::poll(&p, 1, 10) <= 0) continue;
    uint8_t byte;
    if (::read(fd_, &byte, 1) != 1) continue;
    bytes.push_back(byte);
    if (terminator >= 0 && byte == terminator) break;
  }
  return bytes;
}

void RawSerialEnd::Write(const std::vector<uint8_t>& bytes) {
  [[maybe_unused]] ssize_t n = ::write(fd_, bytes.data(), bytes.size());
}
