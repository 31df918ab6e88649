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

MHD_socket OpenListenSocket(uint16_t port, QString* error) {
  MHD_socket s = ::socket(AF_INET, SOCK_STREAM, 0);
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
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(s, 128) != 0) {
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
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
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
  const int ready = ::WSAPoll(&p, 1, 0);
#else
  pollfd p{};
  p.fd = s;
  p.events = POLLIN;
  const int ready = ::poll(&p, 1, 0);
#endif
  if (ready <= 0) return false;  // nothing to read: still open
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  const auto n = ::recv(s, &c, 1, MSG_PEEK);
  if (n >= 0) return n == 0;
#ifdef _WIN32
  return WSAGetLastError() != WSAEWOULDBLOCK;
#else
  return errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
#endif
}

int OpenRegularFile(const QString& path, uint64_t* size) {
#ifdef _WIN32
  const int fd = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY);
  struct _stat64 st {};
  if (fd < 0) return -1;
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
