#pragma once
// A raw HTTP client for the web server tests: real sockets to 127.0.0.1, every read bounded in
// time, so the bytes the server writes can be checked exactly. A client may connect from another
// loopback address (127.0.0.2, ...) to stand for another machine.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string raw;
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class RawConnection {
 public:
  explicit RawConnection(uint16_t port, const char* source = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (source) {
      sockaddr_in from{};
      from.sin_family = AF_INET;
      if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
          ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)
        return;  // not connected
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConnection() { Close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += size_t(n);
    }
    return true;
  }
  // Reads what arrives within timeoutMs into buffer(); false when the peer closed.
  bool ReadFor(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
      if (!ReadSome(Remaining(end))) return false;
    }
    return true;
  }
  // Reads until the buffer holds at least n bytes, the peer closes, or the time is up.
  bool ReadAtLeast(size_t n, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf_.size() < n && Clock::now() < end)
      if (!ReadSome(Remaining(end))) break;
    return buf_.size() >= n;
  }
  // Reads until text appears in the buffer.
  bool ReadUntil(const std::string& text, int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (buf_.find(text) == std::string::npos && Clock::now() < end)
      if (!ReadSome(Remaining(end))) break;
    return buf_.find(text) != std::string::npos;
  }
  // True when the peer closes the connection within timeoutMs.
  bool WaitClosed(int timeoutMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end)
      if (!ReadSome(Remaining(end))) return true;
    return false;
  }
  // One whole response with a Content-Length (or none and a closed connection).
  bool ReadResponse(HttpReply* out, int timeoutMs, bool headOnly = false) {
    if (!ReadUntil("\r\n\r\n", timeoutMs)) return false;
    const size_t headerEnd = buf_.find("\r\n\r\n") + 4;
    HttpReply r = ParseHead(buf_.substr(0, headerEnd));
    size_t length = 0;
    const std::string cl = r.Header("content-length");
    if (!cl.empty() && !headOnly) length = std::stoul(cl);
    if (!ReadAtLeast(headerEnd + length, timeoutMs)) return false;
    r.body = buf_.substr(headerEnd, length);
    r.raw = buf_.substr(0, headerEnd + length);
    buf_.erase(0, headerEnd + length);
    *out = r;
    return true;
  }

  std::string& buffer() { return buf_; }

  static HttpReply ParseHead(const std::string& head) {
    HttpReply r;
    const size_t sp = head.find(' ');
    if (sp != std::string::npos) r.status = std::atoi(head.c_str() + sp + 1);
    size_t pos = head.find("\r\n") + 2;
    while (pos < head.size()) {
      const size_t eol = head.find("\r\n", pos);
      if (eol == std::string::npos || eol == pos) break;
      const std::string line = head.substr(pos, eol - pos);
      const size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        r.headers[name] = line.substr(v);
      }
      pos = eol + 2;
    }
    return r;
  }

 private:
  using Clock = std::chrono::steady_clock;
  static int Remaining(Clock::time_point end) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return ms.count() > 0 ? int(ms.count()) : 0;
  }
  // false when the peer closed or failed
  bool ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    char tmp[65536];
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, size_t(n));
    return true;
  }

  int fd_ = -1;
  bool connected_ = false;
  std::string buf_;
};

// One request on a fresh connection.
inline HttpReply Fetch(uint16_t port, const std::string& request, int timeoutMs = 5000) {
  RawConnection c(port);
  HttpReply r;
  if (!c.connected() || !c.Send(request)) return r;
  const bool head = request.rfind("HEAD ", 0) == 0;
  c.ReadResponse(&r, timeoutMs, head);
  return r;
}

inline HttpReply Get(uint16_t port, const std::string& target) {
  return Fetch(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

// A port nothing listens on at the moment.
inline uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}
