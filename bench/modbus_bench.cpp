// Per-reading time of a Modbus TCP reading (open, read one register, close) through TModbus,
// against libmodbus doing the same on the same simulator, in one run. Prints the figures.
//   modbus_bench [readings, default 5000]
// The three clients take turns reading by reading, so that all see the same machine load; the
// medians are robust against the odd preempted reading.
#include <modbus/modbus.h>

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"
#include "acquisition/Modbus.h"
#include "acquisition/ModbusFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts climora-sim with a system-chosen port; returns the Modbus TCP port or 0.
int StartSimulator(QProcess& sim) {
  sim.start(CLIMORA_SIM_PATH,
            {"--modbus-tcp-port", "0", "--ydn-tcp-port", "off", "--control-port", "off"});
  QByteArray out;
  while (!out.contains("ready\n") && sim.waitForReadyRead(5000)) out += sim.readAllStandardOutput();
  for (const QByteArray& line : out.split('\n'))
    if (line.startsWith("modbus-tcp ")) return line.mid(line.lastIndexOf(':') + 1).toInt();
  return 0;
}

// Microseconds taken by one reading; -1 when it fails.
template <class F>
double TimeOne(F&& reading) {
  const auto start = Clock::now();
  if (!reading()) return -1;
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Mean(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return sum / static_cast<double>(v.size());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int readings = argc > 1 ? std::max(10, std::atoi(argv[1])) : 5000;
  QProcess sim;
  const int port = StartSimulator(sim);
  if (port == 0) {
    std::fprintf(stderr, "modbus_bench: the simulator did not start\n");
    return 1;
  }

  TModbus ours;
  LinkParams p;
  p.IsTcp = true;
  p.Host = "127.0.0.1";
  p.TcpPort = port;
  p.TimeoutMs = 2000;
  p.UnitId = 1;
  const auto ourReading = [&] {
    uint16_t reg = 0;
    const bool ok = ours.OpenLink(p) == 0 && ours.ReadInputRegisters(20, 1, &reg) == 0;
    ours.CloseLink();
    return ok && reg == 350;
  };

  modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
  modbus_set_slave(ctx, 1);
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

  std::vector<double> oursUs, theirsUs, directUs;
  for (int i = 0; i < readings + 50; ++i) {
    const double a = TimeOne(ourReading), b = TimeOne(libmodbusReading), c = TimeOne(directReading);
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "modbus_bench: reading %d failed\n", i + 1);
      return 1;
    }
    if (i < 50) continue;  // warm-up
    oursUs.push_back(a);
    theirsUs.push_back(b);
    directUs.push_back(c);
  }
  modbus_free(ctx);
  sim.terminate();
  sim.waitForFinished(3000);

  std::printf(
      "Modbus TCP reading (open, read 1 register, close), %d readings each, on climora-sim:\n",
      readings);
  std::printf("                      median      mean  (us per reading)\n");
  std::printf("  TModbus           %8.1f  %8.1f\n", Median(oursUs), Mean(oursUs));
  std::printf("  libmodbus         %8.1f  %8.1f\n", Median(theirsUs), Mean(theirsUs));
  std::printf("  link, no worker   %8.1f  %8.1f\n", Median(directUs), Mean(directUs));
  std::printf("  ratio TModbus / libmodbus: %.3f (median), %.3f (mean); goal <= 1.2\n",
              Median(oursUs) / Median(theirsUs), Mean(oursUs) / Mean(theirsUs));
  return 0;
}
