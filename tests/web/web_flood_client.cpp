// A crowd of web clients in a process of its own, so that the server's process keeps its
// descriptors: idle keep-alive connections and event streams, held until standard input closes.
// The clients come from many machines (loopback addresses 127.0.1.1 to 127.0.1.64), so that no
// one address reaches its share of the server's connections.
//   web_flood_client <port> <idle connections> <event streams>
// Prints one line of counts, then "ready".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMachines = 64;

// A connection from the client-th machine whose connect finished within 5 s (a full listen queue
// drops the first SYN and the next comes a second later); -1 otherwise.
int Connect(uint16_t port, int client) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (1u << 8) | unsigned(1 + client % kMachines));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    ::close(fd);
    return -1;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int err = 0;
  socklen_t len = sizeof err;
  if (::poll(&p, 1, 5000) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void Send(int fd, const std::string& text) {
  (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

struct Seen {
  std::string bytes;
  bool closed = false;
};

// What has arrived on a connection so far, without waiting.
void Drain(int fd, Seen& s) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      s.bytes.append(buf, size_t(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) s.closed = true;
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  l.rlim_cur = l.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &l);
  const auto port = uint16_t(std::atoi(argv[1]));
  const int idle = std::atoi(argv[2]);
  const int streams = std::atoi(argv[3]);

  std::vector<int> idleFds, streamFds;
  int failed = 0;
  for (int i = 0; i < idle; ++i) {
    const int fd = Connect(port, i);
    if (fd < 0) {
      ++failed;
      continue;
    }
    Send(fd, "GET /about.cgi HTTP/1.1\r\nHost: x\r\n\r\n");  // then it stays, unread
    idleFds.push_back(fd);
  }
  for (int i = 0; i < streams; ++i) {
    const int fd = Connect(port, idle + i);
    if (fd < 0) {
      ++failed;
      continue;
    }
    Send(fd, "GET /sse.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
    streamFds.push_back(fd);
  }
  ::usleep(1500 * 1000);  // the server answers, refuses or closes

  int idleOpen = 0, held = 0, closedAfterStart = 0, refused = 0;
  for (int fd : idleFds) {
    Seen s;
    Drain(fd, s);
    if (!s.closed) ++idleOpen;
  }
  for (int fd : streamFds) {
    Seen s;
    Drain(fd, s);
    const bool started = s.bytes.find("\"ntf_type\":\"start\"") != std::string::npos;
    if (started && !s.closed) ++held;
    if (started && s.closed) ++closedAfterStart;
    if (!started && s.closed) ++refused;
  }
  std::printf("idle_open=%d streams_held=%d closed_after_start=%d refused=%d failed=%d\nready\n",
              idleOpen, held, closedAfterStart, refused, failed);
  std::fflush(stdout);
  char c;
  while (::read(0, &c, 1) > 0) {
  }
  return 0;
}
