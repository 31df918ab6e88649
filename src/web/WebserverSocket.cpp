/*
 * Wraps the few socket and file calls the web server makes itself behind one interface for Windows
 * and POSIX. The listen socket binds either a numeric address literal, resolved without name
 * lookup, or every IPv4 address. Failures are reported through the system's error text.
 * PeerHasClosed looks at a suspended connection's socket with a zero-timeout poll and a one-byte
 * peek, and leaves any queued data in place. OpenRegularFile checks the opened descriptor itself,
 * so a path that stops being a regular file is refused.
 */
#include "web/WebserverSocket.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace web {

namespace {

QString LastSocketError() {
#ifdef _WIN32
  return QStringLiteral("socket error %1").arg(WSAGetLastError());
#else
  return QString::fromLocal8Bit(std::strerror(errno));
#endif
}

}  // namespace

namespace {

// The numeric address of text (brackets around an IPv6 literal allowed), with port; never a
// name lookup.
bool ResolveLiteral(const QString& text, uint16_t port, sockaddr_storage* out, socklen_t* len) {
  // Brackets are stripped only as a pair, so "[::1]" becomes "::1", while "[::1" is passed on and
  // fails to parse.
  QString host = text.trimmed();
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  if (host.isEmpty() || host.contains(QChar(0))) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo fail on a host name instead of looking it up. Only the first
  // result is used.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const QByteArray service = QByteArray::number(port);
  if (::getaddrinfo(host.toUtf8().constData(), service.constData(), &hints, &found) != 0)
    return false;
  // The length check keeps the memcpy within the storage. With out null the call only tests the
  // text, as IsAddressLiteral does.
  const bool ok = found && found->ai_addrlen <= sizeof(sockaddr_storage);
  if (ok && out) {
    std::memcpy(out, found->ai_addr, found->ai_addrlen);
    *len = socklen_t(found->ai_addrlen);
  }
  ::freeaddrinfo(found);
  return ok;
}

// Fills only the family, address and port, so the caller must pass zeroed storage, as
// OpenListenSocket's addr{} is.
void EveryIpv4Address(uint16_t port, sockaddr_storage* out, socklen_t* len) {
  auto* a = reinterpret_cast<sockaddr_in*>(out);
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_ANY);
  a->sin_port = htons(port);
  *len = sizeof(sockaddr_in);
}

#if defined(POLLRDHUP)
// The peer has ended its side, even when bytes it sent before are still queued (a TLS client
// sends its closing alert first, so a peek would find data and miss the end).
constexpr short kPeerShutDown = POLLRDHUP;
#else
// Without POLLRDHUP the end is found only by the peek in PeerHasClosed. That misses a peer whose
// last bytes are still queued.
constexpr short kPeerShutDown = 0;
#endif

}  // namespace

bool IsAddressLiteral(const QString& text) {
  return ResolveLiteral(text, 0, nullptr, nullptr);
}

MHD_socket OpenListenSocket(uint16_t port, const QString& bind, QString* error) {
  sockaddr_storage addr{};
  socklen_t addrLen = 0;
  // An empty bind means every IPv4 address. IPv6 is served only when an address such as "::" is
  // given.
  if (bind.isEmpty())
    EveryIpv4Address(port, &addr, &addrLen);
  else if (!ResolveLiteral(bind, port, &addr, &addrLen)) {
    if (error) *error = QStringLiteral("not an IPv4 or IPv6 address");
    return MHD_INVALID_SOCKET;
  }
  MHD_socket s = ::socket(addr.ss_family, SOCK_STREAM, 0);
  if (s == MHD_INVALID_SOCKET) {
    if (error) *error = LastSocketError();
    return MHD_INVALID_SOCKET;
  }
  int on = 1;
#ifdef _WIN32
  // Windows' SO_REUSEADDR would let another program take the port; exclusive use instead.
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
#else
  // A restart on the same port must not wait for connections in TIME_WAIT.
  ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
#endif
  if (addr.ss_family == AF_INET6) {
    // "::" serves IPv4 clients too; any other IPv6 address only itself.
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    const int v6only = IN6_IS_ADDR_UNSPECIFIED(&a6->sin6_addr) ? 0 : 1;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6only),
                 sizeof v6only);
  }
  // Each failure after the socket exists closes it before returning. The backlog is 128 pending
  // connections.
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0 || ::listen(s, 128) != 0) {
    if (error) *error = LastSocketError();
    CloseSocket(s);
    return MHD_INVALID_SOCKET;
  }
  return s;
}

void CloseSocket(MHD_socket s) {
  if (s == MHD_INVALID_SOCKET) return;
#ifdef _WIN32
  ::closesocket(s);
#else
  ::close(s);
#endif
}

uint16_t LocalPort(MHD_socket s) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // Returns 0 on failure. Reading the socket back is how a request for port 0 learns the port the
  // system chose.
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

void ShutdownSocket(MHD_socket s) {
  if (s == MHD_INVALID_SOCKET) return;
#ifdef _WIN32
  ::shutdown(s, SD_BOTH);
#else
  ::shutdown(s, SHUT_RDWR);
#endif
}

bool PeerHasClosed(MHD_socket s) {
#ifdef _WIN32
  WSAPOLLFD p{};
  p.fd = s;
  p.events = POLLRDNORM;
  // A timeout of 0 makes this a check that never waits.
  const int ready = ::WSAPoll(&p, 1, 0);
#else
  pollfd p{};
  p.fd = s;
  p.events = POLLIN | kPeerShutDown;
  const int ready = ::poll(&p, 1, 0);
#endif
  // A poll error also counts as still open here.
  if (ready <= 0) return false;  // nothing to read: still open
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL | kPeerShutDown)) return true;
  char c;
  const auto n = ::recv(s, &c, 1, MSG_PEEK);
  // A peek of 0 bytes is an orderly close. Any positive count means data is waiting, so the
  // connection is taken as open.
  if (n >= 0) return n == 0;
#ifdef _WIN32
  return WSAGetLastError() != WSAEWOULDBLOCK;
#else
  // Interrupted or would-block errors mean nothing to read yet. Any other error counts as a failed
  // connection.
  return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
#endif
}

int OpenRegularFile(const QString& path, uint64_t* size) {
#ifdef _WIN32
  const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
  struct _stat64 st {};
  if (fd < 0) return -1;
  // Open first, then fstat the descriptor, so the type test applies to the file actually opened. A
  // directory or device is closed again and gives -1.
  if (::_fstat64(fd, &st) != 0 || (st.st_mode & _S_IFREG) == 0) {
    ::_close(fd);
    return -1;
  }
#else
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
#endif
  *size = uint64_t(st.st_size);
  return fd;
}

void CloseFile(int fd) {
#ifdef _WIN32
  ::_close(fd);
#else
  ::close(fd);
#endif
}

}  // namespace web
