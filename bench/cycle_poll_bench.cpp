// Polling benchmark against climora-sim: the time of one pass over 254 Modbus TCP devices, and
// the process CPU time with communication stopped and with 254 devices running.
// Usage: cycle_poll_bench [seconds per CPU phase, default 60]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <ctime>

#include "acquisition/Devicereader.h"
#include "acquisition/Redir.h"
#include "cycle_bench_host.h"
#include "storage/Schema.h"

namespace {

// Polls stdout in 100 ms steps for at most 10 s in total until "ready" appears, then takes the
// port as the text after the last colon of the line starting "modbus-tcp "; returns 0 when no such
// line arrived.
int StartSimulator(QProcess& sim) {
  sim.start(QStringLiteral(CLIMORA_SIM_PATH),
            {"--modbus-tcp-port", "0", "--ydn-tcp-port", "off", "--control-port", "off"});
  QString out;
  QElapsedTimer t;
  t.start();
  while (!out.contains("ready") && t.elapsed() < 10000) {
    sim.waitForReadyRead(100);
    out += QString::fromUtf8(sim.readAllStandardOutput());
  }
  for (const QString& line : out.split('\n'))
    if (line.startsWith("modbus-tcp ")) return line.section(':', -1).toInt();
  return 0;
}

// std::clock counts the process's CPU time over all its threads, so the phases measure the
// reader's work rather than wall time.
double CpuSeconds() {
  return double(std::clock()) / CLOCKS_PER_SEC;
}

// Process CPU time while the threads run for `seconds`.
double CpuOver(int seconds) {
  const double before = CpuSeconds();
  QThread::sleep(seconds);
  return CpuSeconds() - before;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A phase lasts at least 1 s; an argument that is not a number gives atoi 0 and so 1 s.
  const int seconds = argc > 1 ? std::max(1, atoi(argv[1])) : 60;
  QProcess sim;
  const int port = StartSimulator(sim);
  if (port == 0) {
    std::fprintf(stderr, "climora-sim did not start\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("Climora.db"));
  {
    // Scoped so this setup connection is destroyed before the redirect and reader open the same
    // file.
    storage::Connection setup(QStringLiteral("DBConnection"), path);
    storage::SetUpSchema(setup);
  }
  std::vector<DeviceRecord> rows;
  for (int i = 1; i <= 254; ++i)
    rows.push_back(BenchDevice(i, "127.0.0.1", port, (i - 1) % 247 + 1, i > 247 ? 1 : 0));
  BenchHost host(rows);
  TRedirect redirect(host, path);
  TDeviceReader reader(host, path, redirect.AcquisitionMutex());

  std::printf("CPU phases of %d s each (process CPU time, all threads)\n", seconds);
  // Reader and redirect exist but are not started yet, so this is the baseline CPU with
  // communication stopped.
  const double idle = CpuOver(seconds);
  std::printf("  communication stopped      : %7.3f s CPU (%.3f %% of one core)\n", idle,
              100.0 * idle / seconds);

  QElapsedTimer pass;
  pass.start();
  reader.StartReading(127, 2);  // the shortest interval the start checks allow for 254 devices
  redirect.StartRedirect(128);
  while (host.passes.load() < 1 && pass.elapsed() < 120000) QThread::msleep(1);
  // Counted from before StartReading until EndOfPass first runs; when the 120 s cap ends the wait,
  // the OK and reading counts show how far the pass got.
  const double passMs = double(pass.nsecsElapsed()) / 1e6;
  std::printf("one pass over 254 Modbus TCP devices: %.0f ms (%.2f ms per device), %d of %d OK\n",
              passMs, passMs / 254, host.ok.load(), host.readings.load());

  const double running = CpuOver(seconds);
  std::printf("  running, interval 127 s    : %7.3f s CPU (%.3f %% of one core)\n", running,
              100.0 * running / seconds);

  reader.StopReading();
  redirect.StopRedirect();
  while (reader.ReadState() != -1) QThread::msleep(1);
  const int before = host.readings.load();
  reader.StartReading(1, 2);  // a pass every second
  const double busy = CpuOver(seconds);
  // Only this phase's readings, by difference from before; the guard below keeps the per-reading
  // figure at 0 when none arrived.
  const int readings = host.readings.load() - before;
  std::printf(
      "  running, interval 1 s      : %7.3f s CPU (%.3f %% of one core), %d readings, "
      "%.1f us CPU per reading\n",
      busy, 100.0 * busy / seconds, readings, readings ? 1e6 * busy / readings : 0.0);
  reader.StopReading();
  reader.Terminate();
  redirect.Terminate();
  reader.Join();
  redirect.Join();
  sim.terminate();
  sim.waitForFinished(3000);
  return 0;
}
