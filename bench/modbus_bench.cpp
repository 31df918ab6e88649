// Per-reading time of a Modbus TCP reading (open, read one register, close) through TModbus,
// against libmodbus doing the same on the same simulator, in one run. Prints the figures.
//   modbus_bench [readings, default 5000]
// Like with like: every client connects, reads one register and closes for every reading, as
// the polling cycle does; libmodbus and our socket both set TCP_NODELAY. The clients take
// turns reading by reading, in a rotating order, so that all see the same machine load and
// none always follows another; medians and 99th percentiles are printed for each.
#include <modbus/modbus.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include "bench_support.h"
#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"
#include "acquisition/Modbus.h"
#include "acquisition/ModbusFrame.h"

namespace {

using Clock = std::chrono::steady_clock;


// Microseconds taken by one reading; -1 when it fails.
double TimeOne(const std::function<bool()>& reading) {
  const auto start = Clock::now();
  if (!reading()) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

struct Figures {
  double median, p99, mean;
};

Figures Summarise(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  const size_t n = v.size();
  return {v[n / 2], v[std::min(n - 1, n * 99 / 100)], sum / static_cast<double>(n)};
}

LinkParams BenchParams(int port) {
  LinkParams p;
  p.IsTcp = true;
  p.Host = "127.0.0.1";
  p.TcpPort = port;
  p.TimeoutMs = 2000;
  p.UnitId = 1;
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int readings = argc > 1 ? std::max(100, std::atoi(argv[1])) : 5000;
  QProcess sim;
  const int port = StartSimulator(sim);
  if (port == 0) {
    std::fprintf(stderr, "modbus_bench: the simulator did not start\n");
    return 1;
  }
  const LinkParams p = BenchParams(port);

  TModbus ours;
  const auto ourReading = [&] {
    uint16_t reg = 0;
    const bool ok = ours.OpenLink(p) == 0 && ours.ReadInputRegisters(20, 1, &reg) == 0;
    ours.CloseLink();
    return ok && reg == 350;
  };

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
  modbus_set_response_timeout(ctx, 2, 0);
  const auto libmodbusReading = [&] {
    uint16_t reg = 0;
    const bool ok = modbus_connect(ctx) == 0 && modbus_read_input_registers(ctx, 20, 1, &reg) == 1;
    modbus_close(ctx);
    return ok && reg == 350;
  };

  // The same link layer called directly in this thread: the cost of the worker hand-over.
  LinkAbort abort;
  Link direct(abort);
  const auto directReading = [&] {
    const auto request = modbus::TcpRequest(1, 20, 1);
    uint8_t answer[16];
    size_t got = 0;
    const bool ok = direct.Open(p) == 0 && direct.Send(request.data(), request.size()) == 0 &&
                    direct.Receive(answer, modbus::TcpAnswerLength(1), &got) == 0;
    direct.Close();
    return ok && answer[10] == 94;  // 350 = 0x015E
  };

  const std::array<std::function<bool()>, 3> clients{ourReading, libmodbusReading, directReading};
  std::array<std::vector<double>, 3> us;
  for (int i = 0; i < readings + 100; ++i) {
    for (int k = 0; k < 3; ++k) {
      const int c = (i + k) % 3;
      const double t = TimeOne(clients[c]);
      if (t < 0) {
        std::fprintf(stderr, "modbus_bench: reading %d of client %d failed\n", i + 1, c);
        return 1;
      }
      if (i >= 100) us[c].push_back(t);  // the first readings warm up
    }
  }
  modbus_free(ctx);
  sim.terminate();
  sim.waitForFinished(3000);

  const Figures f[3] = {Summarise(us[0]), Summarise(us[1]), Summarise(us[2])};
  const char* names[3] = {"TModbus (worker)", "libmodbus", "link, no worker"};
  std::printf(
      "Modbus TCP reading (connect, read 1 register, close), %d readings each, "
      "climora-sim on 127.0.0.1:\n",
      readings);
  std::printf("                        median       p99      mean   (us per reading)\n");
  for (int c = 0; c < 3; ++c)
    std::printf("  %-18s %9.1f %9.1f %9.1f\n", names[c], f[c].median, f[c].p99, f[c].mean);
  std::printf("  ratio TModbus / libmodbus: median %.3f, p99 %.3f, mean %.3f (goal <= 1.2)\n",
              f[0].median / f[1].median, f[0].p99 / f[1].p99, f[0].mean / f[1].mean);
  return 0;
}
