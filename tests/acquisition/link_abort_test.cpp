// Abort ends a connect, a serial read or a pause in progress at once; commands then fail until
// Resume; destruction joins the worker promptly.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>

#include "acquisition/Modbus.h"
#include "acquisition/Ydn.h"
#include "link_test_support.h"

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that never accepts, with its backlog filled by other
// connections: a further connect gets no answer and waits.
class FullBacklog {
 public:
  FullBacklog() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 0) != 0)
      return;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    for (int i = 0; i < 4; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len);
      fillers_.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);
  }
  ~FullBacklog() {
    for (int fd : fillers_) ::close(fd);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Runs f on another thread; the future's value is f's result.
template <class F>
std::future<int> Async(F f) {
  return std::async(std::launch::async, std::move(f));
}

TEST(LinkAbort, EndsAHangingConnectAtOnce) {
  FullBacklog backlog;
  ASSERT_GT(backlog.port(), 0);
  TModbus modbus;
  auto open = Async([&] { return modbus.OpenLink(TcpParams(backlog.port())); });
  ASSERT_EQ(open.wait_for(500ms), std::future_status::timeout) << "the connect did not hang";
  const long long ms = TimedMs([&] {
    modbus.Abort();
    open.wait();
  });
  EXPECT_LT(ms, 200);
  EXPECT_EQ(open.get(), kLinkError);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
}

TEST(LinkAbort, CommandsFailUntilResume) {
  ScriptedTcpPeer peer(12, {{{0x01, 0x02, 0x00, 0x00, 0x00, 0x05, 0x01, 0x04, 0x02, 0x00, 0x07}}});
  TModbus modbus;
  modbus.Abort();
  EXPECT_EQ(modbus.OpenLink(TcpParams(peer.port())), kLinkError);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
  modbus.Resume();
  ASSERT_EQ(modbus.OpenLink(TcpParams(peer.port())), kLinkOk);
  uint16_t reg = 0;
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkOk);
  EXPECT_EQ(reg, 7);
  modbus.Abort();
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkError);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
}

TEST(LinkAbort, EndsALongSerialRead) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  RawSerialEnd device(pty.a());  // opened, but never answers
  TModbus modbus;
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty.b(), 30000)), kLinkOk);
  uint16_t reg = 0x5555;
  auto read = Async([&] { return modbus.ReadInputRegisters(0, 1, &reg); });
  ASSERT_EQ(read.wait_for(400ms), std::future_status::timeout);
  const long long ms = TimedMs([&] {
    modbus.Abort();
    read.wait();
  });
  EXPECT_LT(ms, 200);
  EXPECT_EQ(read.get(), kLinkError);
  EXPECT_EQ(reg, 0x5555);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
  // After Resume the same port opens again: the aborted read left nothing behind.
  modbus.Resume();
  EXPECT_EQ(modbus.OpenLink(SerialParams(pty.b(), 300)), kLinkOk);
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkTimeout);
  EXPECT_EQ(modbus.CloseLink(), kLinkOk);
}

TEST(LinkAbort, EndsTheYdnSerialPause) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  TYdn ydn;
  ASSERT_EQ(ydn.OpenLink(SerialParams(pty.b(), 30000)), kLinkOk);
  uint16_t word = 0;
  auto read = Async([&] { return ydn.ReadYdnValue(13, &word); });
  std::this_thread::sleep_for(30ms);  // inside the first 109 ms pause
  const long long ms = TimedMs([&] {
    ydn.Abort();
    read.wait();
  });
  EXPECT_LT(ms, 60);
  EXPECT_EQ(read.get(), kLinkError);
  ydn.CloseLink();
}

TEST(LinkAbort, DestructionDuringAHangingConnectReturnsPromptly) {
  FullBacklog backlog;
  auto modbus = std::make_unique<TModbus>();
  auto open = Async([&] { return modbus->OpenLink(TcpParams(backlog.port())); });
  ASSERT_EQ(open.wait_for(300ms), std::future_status::timeout);
  // Stop: abort first, then the caller's command returns, then the worker is destroyed.
  modbus->Abort();
  EXPECT_EQ(open.get(), kLinkError);
  EXPECT_LT(TimedMs([&] { modbus.reset(); }), 200);
}

TEST(LinkAbort, IdleWorkersDestroyQuickly) {
  const long long ms = TimedMs([] {
    for (int i = 0; i < 20; ++i) {
      TModbus modbus;
      TYdn ydn;
    }
  });
  EXPECT_LT(ms, 1000);
}

}  // namespace
