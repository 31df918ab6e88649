/*
 * Blocking TCP client calls for one reading, built on a non-blocking socket plus poll so that
 * every step has a deadline and can be cut short. Connect resolves the name, then tries each
 * address in turn with ConnectTo until one connects. Send and Receive loop on non-blocking send
 * and recv, and call WaitFor whenever the socket would block. WaitFor polls the socket together
 * with the LinkAbort wake handle, so a Trigger ends any wait at once. Each public call fixes one
 * deadline, and every later wait in it uses only what is left of that deadline.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "acquisition/LinkAbort.h"
#include "acquisition/LinkParams.h"
#include "acquisition/TcpResolver.h"
#include "acquisition/TcpSocket.h"

namespace {

using Clock = TcpSocket::Clock;

// Rounds up, so 0.3 ms left counts as 1 ms and a wait is not cut to a zero-timeout poll before the
// deadline; a passed deadline gives 0, never a negative timeout.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Names are looked up by the engine's resolver (a helper thread, answers kept a minute); a
// Stop or close ends the wait instead of waiting for a slow name server.
std::vector<sockaddr_storage> Resolve(const std::string& name, int port, const LinkAbort& abort,
                                      Clock::time_point deadline) {
  // One resolver for all calls in the process, so its kept answers serve every socket; numeric
  // host names become addresses at once without it.
  static TcpResolver resolver;
  std::vector<sockaddr_storage> out;
  if (TcpResolver::Numeric(name, port, out)) return out;
  const auto lookup = resolver.Begin(name, port, [] {});
  // Checks the lookup at least every 5 ms. A false Sleep (abort) ends the lookup with no
  // addresses, and a lookup still running at the deadline also yields none.
  while (!lookup->Done() && MsLeft(deadline) > 0)
    if (!abort.Sleep(std::min(MsLeft(deadline), 5))) return {};
  if (lookup->Done()) out = lookup->addresses;
  return out;
}

int OpenNonBlocking(int family) {
  // Non-blocking, so connect, send and recv never block outside WaitFor; close-on-exec keeps the
  // socket out of child processes.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return -1;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

int TcpSocket::WaitFor(short events, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (abort_.IsSet()) return -1;
    // The wake handle turns readable when the abort is triggered; with no handle (negative), only
    // the socket is polled.
    pollfd p[2] = {{fd_, events, 0}, {abort_.WakeHandle(), POLLIN, 0}};
    const int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, MsLeft(deadline));
    // An interrupted poll goes round again with what is left of the deadline.
    if (n < 0 && errno != EINTR) return -1;
    if (abort_.IsSet()) return -1;
    // Readiness, an error or a hang-up: the next socket call tells which.
    if (n > 0 && p[0].revents != 0) return 1;
    // A poll that returned early without the socket ready (EINTR, or the wake handle with no abort
    // set) loops while time remains.
    if (MsLeft(deadline) == 0) return 0;
  }
}

bool TcpSocket::ConnectTo(const sockaddr* addr, unsigned length, Clock::time_point deadline) {
  fd_ = OpenNonBlocking(addr->sa_family);
  if (fd_ < 0) return false;
  bool connected = ::connect(fd_, addr, length) == 0;
  // A non-blocking connect normally reports EINPROGRESS; writability then means the attempt ended,
  // and SO_ERROR tells whether it succeeded.
  if (!connected && errno == EINPROGRESS && WaitFor(POLLOUT, MsLeft(deadline)) == 1) {
    int error = 0;
    socklen_t len = sizeof error;
    connected = ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }
  // Leaves fd_ at -1, so Connect can try the next address.
  if (!connected) Close();
  return connected;
}

int TcpSocket::Connect(const QString& host, int port, int timeoutMs) {
  // A second Connect drops any earlier connection first.
  Close();
  const QByteArray name = host.trimmed().toUtf8();
  if (abort_.IsSet() || port < 0 || port > 65535 || name.isEmpty()) return kLinkError;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);

  bool connected = false;
  // Resolving and all connect attempts share one deadline, so a slow lookup leaves less time for
  // connecting.
  for (const sockaddr_storage& a : Resolve(name.toStdString(), port, abort_, deadline)) {
    if (connected || abort_.IsSet()) break;
    connected = ConnectTo(reinterpret_cast<const sockaddr*>(&a), TcpResolver::Length(a), deadline);
  }
  return connected ? kLinkOk : kLinkError;
}

void TcpSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int TcpSocket::Send(const uint8_t* data, size_t length, int timeoutMs) {
  if (fd_ < 0 || abort_.IsSet()) return kLinkError;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t sent = 0;
  while (sent < length) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; a partial
    // write moves sent on and loops for the rest.
    const ssize_t n = ::send(fd_, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (WaitFor(POLLOUT, MsLeft(deadline)) != 1) return kLinkError;
    } else {
      return kLinkError;
    }
  }
  return kLinkOk;
}

int TcpSocket::Receive(uint8_t* buffer, size_t expected, int timeoutMs,
                       const FrameEndsShort& endsShort, size_t* got) {
  *got = 0;
  if (fd_ < 0 || abort_.IsSet() || expected > kMaxFrame) return kLinkError;
  // One byte more than the largest frame, so an answer longer than expected can still be seen.
  std::array<uint8_t, kMaxFrame + 1> bytes{};
  size_t have = 0;
  bool closed = false;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Right after the request the answer cannot be there yet: wait before the first recv.
  const int first = WaitFor(POLLIN, MsLeft(deadline));
  if (first < 0) return kLinkError;
  // When the first wait timed out (first == 0), no recv is tried and the result is the timeout.
  while (have < expected && first > 0) {
    // Reads as much as fits, not just up to expected: extra bytes make have exceed expected, and
    // the answer is refused.
    const ssize_t n = ::recv(fd_, bytes.data() + have, bytes.size() - have, MSG_DONTWAIT);
    if (n > 0) {
      have += static_cast<size_t>(n);
      if (endsShort && endsShort(bytes.data(), have)) break;
    } else if (n == 0) {
      closed = true;  // no more bytes will come
      break;
    } else if (errno != EINTR) {
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kLinkError;
      const int ready = WaitFor(POLLIN, MsLeft(deadline));
      if (ready < 0) return kLinkError;
      if (ready == 0) break;
    }
  }
  // Bytes that arrived together with the answer make it too long.
  if (have == expected && ::recv(fd_, bytes.data() + have, 1, MSG_DONTWAIT | MSG_PEEK) > 0) ++have;
  *got = have;
  // Example: expected 26 with a 27th byte waiting makes have 27, so *got is 27 and the result is
  // kLinkTimeout; only a close before any byte gives kLinkError.
  if (have == expected) {
    std::memcpy(buffer, bytes.data(), expected);
    return kLinkOk;
  }
  return closed && have == 0 ? kLinkError : kLinkTimeout;
}
