/*
 * Loopback HTTP server for tests. The constructor binds port 0 so the kernel picks a free port,
 * reads it back and starts one thread. Run polls the listening socket every 50 ms so that stop_,
 * set by the destructor, is noticed, and serves accepted connections one at a time. Serve reads
 * one request until its headers and Content-Length body have arrived, records it, answers with the
 * current status and body, and closes. Answer, Requests and Serve share lock_.
 */
#include "HttpCatcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QList>

HttpCatcher::HttpCatcher() {
  listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(listen_, 8);
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  // The thread starts last, after port_ is set, so Url works from the moment construction returns.
  thread_ = std::thread([this] { Run(); });
}

HttpCatcher::~HttpCatcher() {
  stop_ = true;
  // The join comes before close, so Run never polls a closed descriptor.
  thread_.join();
  ::close(listen_);
}

QString HttpCatcher::Url(const char* path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(QLatin1String(path));
}

void HttpCatcher::Answer(int status, QByteArray body) {
  std::lock_guard<std::mutex> g(lock_);
  status_ = status;
  answer_ = std::move(body);
}

std::vector<CaughtRequest> HttpCatcher::Requests() const {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

void HttpCatcher::Run() {
  while (!stop_) {
    pollfd p{listen_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_, nullptr, nullptr);
    if (fd >= 0) Serve(fd);
  }
}

void HttpCatcher::Serve(int fd) {
  QByteArray in;
  char buf[4096];
  qsizetype headEnd = -1, need = -1;
  // Reading stops once need bytes are in, or earlier after 2 s of silence or when the peer closes.
  while (need < 0 || in.size() < need) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    in.append(buf, n);
    if (headEnd < 0 && (headEnd = in.indexOf("\r\n\r\n")) >= 0) {
      const qsizetype at = in.toLower().indexOf("content-length:");
      // 15 is the length of "content-length:". The lower-cased copy keeps the same offsets as in.
      // For example, a header ending at offset 100 with a Content-Length of 12 gives need = 100 +
      // 4 + 12 = 116.
      need = headEnd + 4 +
             (at >= 0 ? in.mid(at + 15, in.indexOf('\r', at) - at - 15).trimmed().toLongLong() : 0);
    }
  }
  CaughtRequest r;
  const QList<QByteArray> lines = in.left(headEnd).split('\n');
  const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
  r.method = first.value(0);
  r.path = first.value(1);
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon > 0)
      r.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
  }
  r.body = in.mid(headEnd + 4);
  QByteArray out;
  {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(r);
    // The reason phrase is a fixed placeholder. The reply sends "Connection: close" because the
    // socket is closed after this one answer.
    out = "HTTP/1.1 " + QByteArray::number(status_) +
          " X\r\nContent-Type: application/json\r\n"
          "Connection: close\r\nContent-Length: " +
          QByteArray::number(answer_.size()) + "\r\n\r\n" + answer_;
  }
  (void)!::write(fd, out.constData(), size_t(out.size()));
  ::close(fd);
}
