// The event-driven TCP engine against peers of the test's own on 127.0.0.1: kept connections
// with one request in flight and checked transaction ids, answers that must be refused, a
// black hole beside a healthy endpoint, and a kept connection the device drops while idle.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/TcpEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Frame = std::vector<uint8_t>;

// The usual answer to a one-register read: the request's transaction and unit, the value 215.
Frame Answer(const Frame& q) {
  return {q[0], q[1], 0, 0, 0, 5, q[6], 4, 2, 0, 215};
}

// A socket bound to an ephemeral port of 127.0.0.1, listening with the backlog given (none: only
// bound); its address in *at.
int LoopbackSocket(sockaddr_in* at, int backlog = -1) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  if (backlog >= 0) ::listen(fd, backlog);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *at = a;
  return fd;
}

// A Modbus TCP peer on an ephemeral port of 127.0.0.1, one poll loop. answer() turns a request
// into the bytes sent back (empty: none); every request and connection is counted. Requests
// that arrive while an answer is still owed are counted as overlapping.
class Peer {
 public:
  using Answerer = std::function<Frame(const Frame& request, int index)>;
  // pieceMs > 0: the answer's first 4 bytes go out alone, the rest that long after them.
  explicit Peer(Answerer answer, int delayMs = 0, int pieceMs = 0)
      : answer_(std::move(answer)), delayMs_(delayMs), pieceMs_(pieceMs) {
    sockaddr_in a{};
    listener_ = LoopbackSocket(&a, 16);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Loop(); });
  }
  ~Peer() {
    stop_ = true;
    thread_.join();
    for (int fd : clients_) ::close(fd);
    ::close(listener_);
  }
  int port() const { return port_; }
  int connections() const { return connections_; }
  int overlapping() const { return overlapping_; }
  std::vector<uint16_t> transactions() {
    std::lock_guard<std::mutex> g(m_);
    return transactions_;
  }
  // Closes every connection now (the device restarts, say).
  void DropAll() { drop_ = true; }

 private:
  void Loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (int fd : clients_) fds.push_back({fd, POLLIN, 0});
      ::poll(fds.data(), fds.size(), 20);
      if (drop_.exchange(false)) {
        for (int fd : clients_) ::close(fd);
        clients_.clear();
        continue;
      }
      if (fds[0].revents & POLLIN) {
        clients_.push_back(::accept(listener_, nullptr, nullptr));
        ++connections_;
      }
      // The list's own entry is marked closed: a descriptor number closed here may be reused
      // at once by another peer's thread of the same test.
      for (size_t i = 1; i < fds.size(); ++i)
        if (fds[i].revents & (POLLIN | POLLHUP)) Serve(clients_[i - 1]);
      std::erase_if(clients_, [](int fd) { return fd < 0; });
    }
  }
  void Serve(int& fd) {
    uint8_t buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    if (n > 12) ++overlapping_;  // a second request before this one's answer
    const Frame q(buf, buf + std::min<ssize_t>(n, 12));
    int index = 0;
    {
      std::lock_guard<std::mutex> g(m_);
      transactions_.push_back(uint16_t((q[0] << 8) | q[1]));
      index = int(transactions_.size()) - 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    const Frame a = answer_(q, index);
    const size_t first = pieceMs_ > 0 ? std::min<size_t>(a.size(), 4) : a.size();
    if (first > 0) ::send(fd, a.data(), first, MSG_NOSIGNAL);
    if (first == a.size()) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(pieceMs_));
    ::send(fd, a.data() + first, a.size() - first, MSG_NOSIGNAL);
  }

  Answerer answer_;
  int delayMs_;
  int pieceMs_;
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false}, drop_{false};
  std::atomic<int> connections_{0}, overlapping_{0};
  std::mutex m_;
  std::vector<uint16_t> transactions_;
  std::thread thread_;
};

DeviceParams Device(int port, bool keepOpen, int timeoutMs = 1000) {
  DeviceParams p;
  p.protocol = Protocol::Modbus;
  p.measurementType = QStringLiteral("Temperature");
  p.variableType = QStringLiteral("I");
  p.displayingFormat = QStringLiteral("0.0");
  p.link.IsTcp = true;
  p.link.Host = QStringLiteral("127.0.0.1");
  p.link.TcpPort = port;
  p.link.TimeoutMs = timeoutMs;
  p.link.KeepOpen = keepOpen;
  return p;
}

// Runs the engine until every started reading ended or the limit passed; the readings by tag.
std::map<uint64_t, DeviceReading> RunUntilDone(TcpEngine& e, size_t count, int limitMs = 5000) {
  std::map<uint64_t, DeviceReading> out;
  std::vector<TcpEngine::Finished> done;
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  while (out.size() < count && Clock::now() < end) {
    done.clear();
    e.Run(50, done);
    for (auto& f : done) out[f.tag] = f.reading;
  }
  return out;
}

DeviceReading ReadOnce(TcpEngine& e, const DeviceParams& p, uint64_t tag) {
  e.Start(tag, p);
  return RunUntilDone(e, 1)[tag];
}

TEST(TcpEngine, KeptConnectionCarriesEveryReadingWithItsOwnTransaction) {
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept open" : "a connection per reading");
    Peer peer([](const Frame& q, int) { return Answer(q); }, 20);
    TcpEngine engine;
    for (uint64_t i = 1; i <= 5; ++i) {
      const DeviceReading r = ReadOnce(engine, Device(peer.port(), keep), i);
      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(r.statusText, QStringLiteral("OK"));
    }
    EXPECT_EQ(peer.connections(), keep ? 1 : 5);
    EXPECT_EQ(peer.overlapping(), 0);
    Peer slow([](const Frame& q, int) { return Answer(q); }, 0, 30);
    EXPECT_EQ(ReadOnce(engine, Device(slow.port(), keep), 9).result, 0) << "answer in two pieces";
    const auto ids = peer.transactions();
    ASSERT_EQ(ids.size(), 5u);
    for (size_t i = 1; i < ids.size() && keep; ++i) EXPECT_NE(ids[i], ids[i - 1]);
  }
}

// A late answer to an earlier request, or one from another unit, is never taken for this one.
TEST(TcpEngine, RefusesAnswersThatAreNotToThisRequest) {
  const struct {
    const char* name;
    std::function<Frame(const Frame&)> answer;
    int result;
  } cases[] = {
      {"other transaction",
       [](const Frame& q) {
         Frame a = Answer(q);
         a[1] ^= 0x55;
         return a;
       },
       kLinkWrongTransaction},
      {"other unit",
       [](const Frame& q) {
         Frame a = Answer(q);
         a[6] = uint8_t(q[6] + 1);
         return a;
       },
       kLinkWrongAddress},
      {"exception 2", [](const Frame& q) { return Frame{q[0], q[1], 0, 0, 0, 3, q[6], 0x84, 2}; },
       ModbusExceptionResult(2)},
      {"two registers where one was asked",
       [](const Frame& q) { return Frame{q[0], q[1], 0, 0, 0, 7, q[6], 4, 4, 0, 1, 0, 2}; },
       kLinkWrongLength},
      {"a stray byte after the answer",
       [](const Frame& q) {
         Frame a = Answer(q);
         a.push_back(0);
         return a;
       },
       kLinkWrongLength},
      {"MBAP length says more than comes",
       [](const Frame& q) {
         Frame a = Answer(q);
         a[5] = 9;
         return a;
       },
       kLinkWrongLength},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer([&](const Frame& q, int) { return c.answer(q); });
    TcpEngine engine;
    EXPECT_EQ(ReadOnce(engine, Device(peer.port(), true, 500), 1).result, c.result);
  }
}

// A black hole (its accept queue full, connects never answered) times out with its own reason
// while a healthy endpoint beside it is read at once, again and again.
TEST(TcpEngine, BlackHoleBesideAHealthyEndpoint) {
  sockaddr_in a{};
  const int hole = LoopbackSocket(&a, 0);
  const socklen_t len = sizeof a;
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&a), len);
  }
  Peer peer([](const Frame& q, int) { return Answer(q); });
  TcpEngine engine;
  const auto t0 = Clock::now();
  engine.Start(100, Device(ntohs(a.sin_port), false, 1500));
  std::vector<TcpEngine::Finished> done;
  for (uint64_t i = 1; i <= 10; ++i) {
    engine.Start(i, Device(peer.port(), false));
    const auto r = RunUntilDone(engine, 1, 1000);
    ASSERT_EQ(r.count(i), 1u) << i;
    EXPECT_EQ(r.at(i).result, 0);
  }
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1200));  // the hole held up none
  const auto hole_ = RunUntilDone(engine, 1, 3000);
  ASSERT_EQ(hole_.count(100), 1u);
  EXPECT_EQ(hole_.at(100).result, kLinkConnectTimeout);
  for (int fd : fillers) ::close(fd);
  ::close(hole);
}

TEST(TcpEngine, KeptConnectionDroppedWhileIdleIsOpenedAgain) {
  Peer peer([](const Frame& q, int) { return Answer(q); });
  TcpEngine engine;
  EXPECT_EQ(ReadOnce(engine, Device(peer.port(), true), 1).result, 0);
  peer.DropAll();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ReadOnce(engine, Device(peer.port(), true), 2).result, 0);
  EXPECT_EQ(peer.connections(), 2);
}

TEST(TcpEngine, ConnectReasons) {
  Peer peer([](const Frame&, int) { return Frame{}; });  // only for a port that is free after
  const int freePort = [] {
    sockaddr_in a{};
    ::close(LoopbackSocket(&a));
    return int(ntohs(a.sin_port));
  }();
  TcpEngine engine;
  EXPECT_EQ(ReadOnce(engine, Device(freePort, false), 1).result, kLinkRefused);
  // A name goes through the lookup: localhost is in every hosts file.
  DeviceParams named = Device(peer.port(), false, 300);
  named.link.Host = QStringLiteral("localhost");
  const int r = ReadOnce(engine, named, 2).result;
  EXPECT_TRUE(r == kLinkTimeout || r == kLinkRefused) << r;  // the peer says nothing
  EXPECT_EQ(engine.Active(), 0);
}

}  // namespace
