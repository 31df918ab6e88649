#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <string>

#include "acquisition/LinkParams.h"
#include "acquisition/ReadingPlan.h"
#include "acquisition/TcpEngine.h"
#include "acquisition/TcpExchange.h"
#include "acquisition/TcpResolver.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kConnectTimeoutCapMs = 30000;

int ConnectFailure(int error) {
  switch (error) {
    case ECONNREFUSED:
      return kLinkRefused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case EADDRNOTAVAIL:
    case ENETDOWN:
    case EHOSTDOWN:
      return kLinkUnreachable;
    case ETIMEDOUT:
      return kLinkConnectTimeout;
    default:
      return kLinkError;
  }
}

// The engine's wake-up counter. A name lookup's helper thread holds it too, so that a lookup
// ending after the engine never writes to a descriptor that was closed (or reused).
struct WakeFd {
  WakeFd() : fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
  ~WakeFd() { ::close(fd); }
  void Signal() const {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
  }
  const int fd;
};

// One device reading on a connection.
struct Conversation {
  Conversation(uint64_t t, const DeviceParams& params) : tag(t), p(params), plan(p, p.protocol) {}
  uint64_t tag;
  DeviceParams p;
  ReadingPlan plan;  // refers to p
  PlanStep step;
  std::vector<uint8_t> out;
  size_t sent = 0;
  std::array<uint8_t, tcpx::kMaxAnswer + 1> in{};
  size_t got = 0;
  bool reused = false;  // the step went out on a connection kept from an earlier reading
};

enum class State { Closed, Resolving, Connecting, Sending, Receiving, Idle };

struct Connection {
  std::string host;
  int port = 0;
  int fd = -1;
  bool watched = false;  // fd is in the readiness set, with these events
  uint32_t events = 0;
  State state = State::Closed;
  uint16_t transaction = 0;
  std::unique_ptr<Conversation> conv;
  std::deque<std::unique_ptr<Conversation>> waiting;  // readings of the endpoint, in turn
  std::shared_ptr<Lookup> lookup;
  std::vector<sockaddr_storage> addresses;
  size_t nextAddress = 0;
  Clock::time_point deadline;
  Clock::time_point lastUsed;
};

}  // namespace

struct TcpEngine::Impl {
  int epoll = -1;
  std::shared_ptr<WakeFd> wake = std::make_shared<WakeFd>();
  std::map<std::string, std::unique_ptr<Connection>> conns;
  std::vector<Finished> early;  // readings that ended in Start
  std::vector<Finished>* done = nullptr;
  TcpResolver resolver;

  void Close(Connection& c);
  void Begin(Connection& c);
  void Finish(Connection& c, int result);
  void Feed(Connection& c, int result, const DeviceWords& w);
  void Connect(Connection& c);
  void TryAddresses(Connection& c);
  void Connected(Connection& c);
  void BeginStep(Connection& c);
  void Send(Connection& c);
  void Receive(Connection& c);
  void Watch(Connection& c, uint32_t events);
  void Event(Connection& c, uint32_t events);
  void Expire(Connection& c, Clock::time_point now);
  void ExpireAll(Clock::time_point now);
  void SetDeadline(Connection& c, Clock::time_point at);
  int MsUntilNextDeadline(Clock::time_point now, int cap) const;

  // The earliest moment a connection needs looking at (a deadline, an idle close); the others
  // are not walked before it, unless a name lookup ended.
  Clock::time_point next = Clock::time_point::max();
  bool lookupEnded = false;
};

// A kept connection waits for its answers and idles with the same events: no call per reading.
void TcpEngine::Impl::Watch(Connection& c, uint32_t events) {
  if (c.watched && c.events == events) return;
  epoll_event ev{};
  ev.events = events;
  ev.data.ptr = &c;
  ::epoll_ctl(epoll, c.watched ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, c.fd, &ev);
  c.watched = true;
  c.events = events;
}

void TcpEngine::Impl::Close(Connection& c) {
  if (c.fd >= 0) ::close(c.fd);  // closing takes it out of the epoll set
  c.fd = -1;
  c.watched = false;
  c.state = State::Closed;
}

void TcpEngine::Impl::Finish(Connection& c, int result) {
  if (!c.conv) return;
  const bool keep = result == 0 && c.conv->p.link.KeepOpen && c.fd >= 0;
  DeviceReading r = result == 0 ? c.conv->plan.Result() : DeviceReading{result, {}, 0.0};
  done->push_back({c.conv->tag, std::move(r)});
  c.conv.reset();
  c.lastUsed = Clock::now();
  if (keep) {
    c.state = State::Idle;
    next = std::min(next, c.lastUsed + std::chrono::milliseconds(kIdleCloseMs));
    Watch(c, EPOLLIN | EPOLLRDHUP);  // a peer that closes is seen while idle
  } else {
    Close(c);
  }
  if (c.waiting.empty()) return;
  c.conv = std::move(c.waiting.front());
  c.waiting.pop_front();
  Begin(c);
}

// The conversation of c begins: on the kept connection if there is one, else on a new one.
void TcpEngine::Impl::Begin(Connection& c) {
  Conversation& v = *c.conv;
  if (!v.plan.Next(v.step)) return Finish(c, 0);
  if (c.state == State::Idle) {
    v.reused = true;
    return BeginStep(c);
  }
  Connect(c);
}

// One answer (or failure) of the step in flight: the plan goes on, on the same connection
// unless its bytes can no longer be trusted.
void TcpEngine::Impl::Feed(Connection& c, int result, const DeviceWords& w) {
  Conversation& v = *c.conv;
  if (result != 0 && tcpx::BreaksConnection(result)) Close(c);
  v.plan.Feed(result, w);
  if (!v.plan.Next(v.step)) return Finish(c, 0);
  if (c.fd >= 0) return BeginStep(c);
  Connect(c);
}

// A new connection within the connect timeout (the comm timeout, at most 30 s, the name lookup
// included), the endpoint's addresses tried in turn.
void TcpEngine::Impl::Connect(Connection& c) {
  c.addresses.clear();
  c.nextAddress = 0;
  const int cap = std::min(std::max(c.conv->p.link.TimeoutMs, 0), kConnectTimeoutCapMs);
  SetDeadline(c, Clock::now() + std::chrono::milliseconds(cap));
  if (resolver.Numeric(c.host, c.port, c.addresses)) return TryAddresses(c);
  c.lookup = resolver.Begin(c.host, c.port, [w = wake] { w->Signal(); });
  c.state = State::Resolving;
}

void TcpEngine::Impl::TryAddresses(Connection& c) {
  int failure = kLinkUnreachable;
  while (c.nextAddress < c.addresses.size()) {
    const sockaddr_storage& a = c.addresses[c.nextAddress++];
    c.fd = ::socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (c.fd < 0) return Finish(c, kLinkError);
    const int one = 1;
    ::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(c.fd, reinterpret_cast<const sockaddr*>(&a), TcpResolver::Length(a)) == 0)
      return Connected(c);
    if (errno == EINPROGRESS) {
      c.state = State::Connecting;
      return Watch(c, EPOLLOUT);
    }
    failure = ConnectFailure(errno);
    Close(c);
  }
  Finish(c, failure);
}

void TcpEngine::Impl::Connected(Connection& c) {
  c.state = State::Sending;
  c.conv->reused = false;
  BeginStep(c);
}

void TcpEngine::Impl::BeginStep(Connection& c) {
  Conversation& v = *c.conv;
  ++c.transaction;
  v.out = tcpx::Request(v.p, v.step, c.transaction);
  v.sent = v.got = 0;
  SetDeadline(c, Clock::now() + std::chrono::milliseconds(std::max(v.p.link.TimeoutMs, 0)));
  c.state = State::Sending;
  if (v.p.link.Recorder) v.p.link.Recorder(true, v.out.data(), v.out.size());
  Send(c);
}

void TcpEngine::Impl::Send(Connection& c) {
  Conversation& v = *c.conv;
  while (v.sent < v.out.size()) {
    const ssize_t n =
        ::send(c.fd, v.out.data() + v.sent, v.out.size() - v.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      v.sent += size_t(n);
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Watch(c, EPOLLOUT);
    if (v.reused) {  // the kept connection died while idle: once more on a new one
      Close(c);
      return Connect(c);
    }
    return Feed(c, kLinkClosed, {});
  }
  c.state = State::Receiving;
  Watch(c, EPOLLIN | EPOLLRDHUP);
}

// Reads until the answer is whole (judged after every piece, so a whole answer costs one
// read), or until nothing more is there.
void TcpEngine::Impl::Receive(Connection& c) {
  Conversation& v = *c.conv;
  DeviceWords w{};
  int r = tcpx::kNeedMore;
  while (r == tcpx::kNeedMore) {
    const ssize_t n = ::recv(c.fd, v.in.data() + v.got, v.in.size() - v.got, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      if (v.reused && v.got == 0) {  // closed while idle: once more on a new connection
        Close(c);
        return Connect(c);
      }
      return Feed(c, v.got == 0 ? kLinkClosed : kLinkWrongLength, {});
    }
    v.got += size_t(n);
    r = tcpx::Judge(v.p, v.step, c.transaction, v.in.data(), v.got, w);
    if (r == tcpx::kNeedMore && v.got == v.in.size()) r = kLinkWrongLength;
  }
  if (v.p.link.Recorder) v.p.link.Recorder(false, v.in.data(), v.got);
  Feed(c, r, w);
}

void TcpEngine::Impl::Event(Connection& c, uint32_t events) {
  switch (c.state) {
    case State::Connecting: {
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error == 0) return Connected(c);
      Close(c);
      if (c.nextAddress < c.addresses.size()) return TryAddresses(c);
      return Finish(c, ConnectFailure(error));
    }
    case State::Sending:
      return Send(c);
    case State::Receiving:
      return Receive(c);
    case State::Idle: {  // closed by the peer, or bytes nobody asked for: start afresh next time
      (void)events;
      return Close(c);
    }
    default:
      return;
  }
}

void TcpEngine::Impl::Expire(Connection& c, Clock::time_point now) {
  if (c.state == State::Idle) {
    if (now - c.lastUsed > std::chrono::milliseconds(kIdleCloseMs)) Close(c);
    return;
  }
  if (!c.conv) return;
  if (c.state == State::Resolving) {
    if (c.lookup->Done()) {
      c.addresses = c.lookup->addresses;
      c.lookup.reset();
      if (c.addresses.empty()) return Finish(c, kLinkUnreachable);
      return TryAddresses(c);
    }
    if (now < c.deadline) return;
    c.lookup.reset();
    return Finish(c, kLinkUnreachable);
  }
  if (now < c.deadline) return;
  switch (c.state) {
    case State::Connecting:
      Close(c);
      return Finish(c, kLinkConnectTimeout);
    case State::Sending:
      return Feed(c, kLinkTimeout, {});
    case State::Receiving:
      return Feed(c, c.conv->got == 0 ? kLinkTimeout : kLinkWrongLength, {});
    default:
      return;
  }
}

void TcpEngine::Impl::SetDeadline(Connection& c, Clock::time_point at) {
  c.deadline = at;
  next = std::min(next, at);
}

void TcpEngine::Impl::ExpireAll(Clock::time_point now) {
  if (now < next && !lookupEnded) return;
  lookupEnded = false;
  next = Clock::time_point::max();
  for (auto& [key, c] : conns) {
    Expire(*c, now);
    if (c->conv) next = std::min(next, c->deadline);
    if (c->state == State::Idle)
      next = std::min(next, c->lastUsed + std::chrono::milliseconds(kIdleCloseMs));
  }
}

int TcpEngine::Impl::MsUntilNextDeadline(Clock::time_point now, int cap) const {
  const auto best = std::min(next, now + std::chrono::milliseconds(cap));
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(best - now).count();
  return int(std::clamp<long long>(ms, 0, cap));
}

TcpEngine::TcpEngine() : d_(std::make_unique<Impl>()) {
  d_->epoll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  ::epoll_ctl(d_->epoll, EPOLL_CTL_ADD, d_->wake->fd, &ev);
}

TcpEngine::~TcpEngine() {
  CloseAll();
  ::close(d_->epoll);
}

void TcpEngine::Start(uint64_t tag, const DeviceParams& p) {
  d_->done = &d_->early;
  const std::string key =
      p.link.Host.trimmed().toStdString() + "|" + std::to_string(p.link.TcpPort);
  auto& slot = d_->conns[key];
  if (!slot) slot = std::make_unique<Connection>();
  Connection& c = *slot;
  auto conv = std::make_unique<Conversation>(tag, p);
  if (c.conv) {  // a reading of an earlier run still in progress: this one follows it
    c.waiting.push_back(std::move(conv));
    return;
  }
  c.host = p.link.Host.trimmed().toStdString();
  c.port = p.link.TcpPort;
  c.conv = std::move(conv);
  d_->Begin(c);
}

void TcpEngine::Run(int timeoutMs, std::vector<Finished>& done) {
  d_->done = &done;
  if (!d_->early.empty()) {
    done.insert(done.end(), d_->early.begin(), d_->early.end());
    d_->early.clear();
    timeoutMs = 0;
  }
  std::array<epoll_event, 64> events;
  const int wait = d_->MsUntilNextDeadline(Clock::now(), std::max(timeoutMs, 0));
  const int n = ::epoll_wait(d_->epoll, events.data(), int(events.size()), wait);
  for (int i = 0; i < n; ++i) {
    auto* c = static_cast<Connection*>(events[size_t(i)].data.ptr);
    if (!c) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t r = ::read(d_->wake->fd, &count, sizeof count);
      d_->lookupEnded = true;  // or a Wake: either way one look at every connection
      continue;
    }
    d_->Event(*c, events[size_t(i)].events);
  }
  d_->ExpireAll(Clock::now());
  d_->done = &d_->early;
}

void TcpEngine::Wake() {
  d_->wake->Signal();
}

int TcpEngine::Active() const {
  int n = 0;
  for (const auto& [key, c] : d_->conns) n += c->conv ? 1 : 0;
  return n;
}

void TcpEngine::CloseAll() {
  for (auto& [key, c] : d_->conns) {
    c->conv.reset();
    c->waiting.clear();
    c->lookup.reset();
    d_->Close(*c);
  }
  d_->conns.clear();
}
