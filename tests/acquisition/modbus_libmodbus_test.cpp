// Our Modbus client against an independent server: libmodbus, over TCP on 127.0.0.1 and over
// RTU on a socat pty pair.
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "acquisition/Modbus.h"
#include "link_test_support.h"

namespace {

// Input registers 0..9 hold 1000 + i; register 5 holds 0xFF38 (-20.0 as tenths).
constexpr int kRegisters = 10;
uint16_t ExpectedRegister(int i) {
  return i == 5 ? 0xFF38 : static_cast<uint16_t>(1000 + i);
}

// A libmodbus server in its own thread, answering function code 4 from a register mapping.
class LibmodbusServer {
 public:
  // TCP on 127.0.0.1 (ephemeral port) when path is empty, else RTU on that serial path.
  explicit LibmodbusServer(const QString& rtuPath = {}) {
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, 0, 0, 0, kRegisters);
    for (int i = 0; i < kRegisters; ++i) mapping_->tab_input_registers[i] = ExpectedRegister(i);
    if (rtuPath.isEmpty()) {
      ctx_ = modbus_new_tcp("127.0.0.1", 0);
      listen_ = modbus_tcp_listen(ctx_, 1);
      sockaddr_in addr{};
      socklen_t len = sizeof addr;
      if (listen_ < 0 || getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return;
      port_ = ntohs(addr.sin_port);
    } else {
      ctx_ = modbus_new_rtu(rtuPath.toLocal8Bit().constData(), 9600, 'N', 8, 1);
      modbus_set_slave(ctx_, 1);
      if (modbus_connect(ctx_) != 0) return;
    }
    ok_ = true;
    tcp_ = rtuPath.isEmpty();
    thread_ = std::thread([this] { tcp_ ? ServeTcp() : Serve(); });
  }
  ~LibmodbusServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) ::close(listen_);
    modbus_close(ctx_);
    modbus_free(ctx_);
    modbus_mapping_free(mapping_);
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int requests() const { return requests_; }

 private:
  bool WaitReadable(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void ServeTcp() {
    while (WaitReadable(listen_)) {
      if (modbus_tcp_accept(ctx_, &listen_) < 0) continue;
      Serve();
      modbus_close(ctx_);
    }
  }
  // Answers requests on the context's descriptor until it fails or stop is asked.
  void Serve() {
    uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH > MODBUS_TCP_MAX_ADU_LENGTH
                      ? MODBUS_RTU_MAX_ADU_LENGTH
                      : MODBUS_TCP_MAX_ADU_LENGTH];
    while (WaitReadable(modbus_get_socket(ctx_))) {
      const int n = modbus_receive(ctx_, query);
      if (n < 0 && tcp_) return;  // the client closed the connection
      if (n < 0) {
        modbus_flush(ctx_);  // a frame for another slave ends in a timeout on RTU
        continue;
      }
      if (n == 0) continue;  // for another slave
      ++requests_;
      modbus_reply(ctx_, query, n, mapping_);
    }
  }

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  bool ok_ = false;
  bool tcp_ = true;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

struct Read {
  uint16_t address;
  uint16_t count;
};

void ExpectReads(TModbus& modbus, const LinkParams& p) {
  for (const Read r : {Read{0, 1}, Read{5, 1}, Read{2, 2}, Read{6, 4}}) {
    ASSERT_EQ(modbus.OpenLink(p), kLinkOk);
    uint16_t regs[4] = {};
    EXPECT_EQ(modbus.ReadInputRegisters(r.address, r.count, regs), kLinkOk) << r.address;
    for (int i = 0; i < r.count; ++i) EXPECT_EQ(regs[i], ExpectedRegister(r.address + i));
    EXPECT_EQ(modbus.CloseLink(), kLinkOk);
  }
}

TEST(ModbusLibmodbus, TcpReads) {
  LibmodbusServer server;
  ASSERT_TRUE(server.ok());
  TModbus modbus;
  ExpectReads(modbus, TcpParams(server.port()));
  // One link, several reads (absolute humidity reads three times per reading).
  ASSERT_EQ(modbus.OpenLink(TcpParams(server.port())), kLinkOk);
  uint16_t reg = 0;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(modbus.ReadInputRegisters(static_cast<uint16_t>(i), 1, &reg), kLinkOk);
    EXPECT_EQ(reg, ExpectedRegister(i));
  }
  modbus.CloseLink();
}

TEST(ModbusLibmodbus, TcpExceptionEndsWithoutWaiting) {
  LibmodbusServer server;
  ASSERT_TRUE(server.ok());
  TModbus modbus;
  ASSERT_EQ(modbus.OpenLink(TcpParams(server.port(), 5000)), kLinkOk);
  uint16_t reg = 0x5555;
  int result = 0;
  EXPECT_LT(TimedMs([&] { result = modbus.ReadInputRegisters(100, 1, &reg); }), 1000);
  EXPECT_EQ(result, kLinkTimeout);
  EXPECT_EQ(reg, 0x5555);
  modbus.CloseLink();
}

TEST(ModbusLibmodbus, RtuReads) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LibmodbusServer server(pty.a());
  ASSERT_TRUE(server.ok());
  TModbus modbus;
  ExpectReads(modbus, SerialParams(pty.b()));
}

TEST(ModbusLibmodbus, RtuExceptionAndOtherSlave) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  LibmodbusServer server(pty.a());
  ASSERT_TRUE(server.ok());
  TModbus modbus;
  uint16_t reg = 0x5555;
  // Illegal data address: exception code 2, known as soon as its frame has arrived.
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty.b(), 500)), kLinkOk);
  int result = 0;
  EXPECT_LT(TimedMs([&] { result = modbus.ReadInputRegisters(100, 1, &reg); }), 250);
  EXPECT_EQ(result, kModbusException2);
  modbus.CloseLink();
  // The next reading works.
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty.b(), 500)), kLinkOk);
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkOk);
  EXPECT_EQ(reg, ExpectedRegister(0));
  modbus.CloseLink();
  // Another slave address: nobody answers.
  reg = 0x5555;
  ASSERT_EQ(modbus.OpenLink(SerialParams(pty.b(), 500, 2)), kLinkOk);
  EXPECT_EQ(modbus.ReadInputRegisters(0, 1, &reg), kLinkTimeout);
  EXPECT_EQ(reg, 0x5555);
  modbus.CloseLink();
  // (libmodbus then takes the next frame on the line for the other slave's answer, so this
  // server is not asked again here.)
}

}  // namespace
