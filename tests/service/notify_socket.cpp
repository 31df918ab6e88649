/*
 * A Unix datagram socket, bound in a temporary folder, that receives service notifications. Poll
 * drains waiting datagrams into messages_, which keeps every message received. WaitFor polls in 10
 * ms steps and tests only the messages not yet seen during that wait. Values and Count search the
 * kept messages line by line.
 */
#include "notify_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "support/TestUtil.h"

NotifySocket::NotifySocket() : path_(dir_.filePath("notify")) {
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = path_.toLocal8Bit();
  // If the socket cannot be made or the path does not fit sun_path with room for its final zero
  // byte, the constructor returns without binding.
  if (fd_ < 0 || size_t(p.size()) >= sizeof(addr.sun_path)) return;
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) ::close(fd_);
}

void NotifySocket::Poll(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  int wait = waitMs;
  while (fd_ >= 0 && ::poll(&p, 1, wait) > 0) {
    char buf[4096];
    // A datagram longer than the buffer is cut to 4096 bytes.
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) break;
    messages_.emplace_back(buf, int(n));
    // After the first datagram the wait drops to zero. Only the first poll can wait up to waitMs,
    // and the loop ends as soon as the queue is empty.
    wait = 0;
  }
}

bool NotifySocket::WaitFor(const std::function<bool(const QByteArray&)>& pred, int timeoutMs) {
  size_t seen = 0;
  return WaitUntil(
      [&] {
        Poll(10);
        for (; seen < messages_.size(); ++seen)
          if (pred(messages_[seen])) return true;
        return false;
      },
      timeoutMs);
}

std::vector<QByteArray> NotifySocket::Values(const QByteArray& name) const {
  std::vector<QByteArray> out;
  for (const QByteArray& m : messages_)
    for (const QByteArray& line : m.split('\n'))
      if (line.startsWith(name + '=')) out.push_back(line.mid(name.size() + 1));
  return out;
}

int NotifySocket::Count(const QByteArray& line) const {
  int n = 0;
  for (const QByteArray& m : messages_)
    if (m.split('\n').contains(line)) ++n;
  return n;
}
