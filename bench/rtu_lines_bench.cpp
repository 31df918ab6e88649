// Two Modbus RTU lines read side by side: two socat pty pairs, each with a climora-sim serving 16
// units, answering after a delay like a 9600-baud device. Prints the time of a pass over each
// line alone and over both: with the lines read side by side, both take about the longer line's
// time, not the sum.
// Usage: rtu_lines_bench [passes per figure, default 5] [answer delay ms, default 20]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "acquisition/Devicereader.h"
#include "cycle_bench_host.h"
#include "storage/Schema.h"

namespace {

constexpr int kDevicesPerLine = 16;

// A socat pty pair and a simulator serving Modbus RTU on its end a; Climora opens end b.
class SimLine {
 public:
  SimLine(const QTemporaryDir& dir, const QString& name, const QString& config) {
    a_ = dir.filePath(name + "-a");
    b_ = dir.filePath(name + "-b");
    socat_.start("socat", {"pty,raw,echo=0,link=" + a_, "pty,raw,echo=0,link=" + b_});
    for (int i = 0; i < 100 && !(QFile::exists(a_) && QFile::exists(b_)); ++i) QThread::msleep(20);
    sim_.start(QStringLiteral(CLIMORA_SIM_PATH),
               {"--modbus-tcp-port", "off", "--ydn-tcp-port", "off", "--control-port", "off",
                "--rtu", a_, "--config", config});
    QByteArray out;
    while (!out.contains("ready\n") && sim_.waitForReadyRead(5000))
      out += sim_.readAllStandardOutput();
    ok_ = out.contains("ready\n");
  }
  ~SimLine() {
    for (QProcess* p : {&sim_, &socat_}) {
      p->terminate();
      if (!p->waitForFinished(3000)) p->kill(), p->waitForFinished(3000);
    }
  }
  bool ok() const { return ok_; }
  QString path() const { return b_; }

 private:
  QString a_, b_;
  QProcess socat_, sim_;
  bool ok_ = false;
};

// A Modbus RTU temperature device on a serial path.
DeviceRecord RtuDevice(int id, const QString& path, int unit) {
  DeviceRecord r = BenchDevice(id, QString(), 0, unit, 0);
  r[kInterface] = QStringLiteral("RS485");
  r[kProtocol] = QStringLiteral("Modbus RTU");
  r[kSerialPort] = path;
  return r;
}

std::vector<DeviceRecord> LineDevices(const QString& path, int firstId) {
  std::vector<DeviceRecord> rows;
  for (int u = 1; u <= kDevicesPerLine; ++u) rows.push_back(RtuDevice(firstId + u - 1, path, u));
  return rows;
}

// Milliseconds from the start until every device has been read once, and how many were OK.
double OnePassMs(const QString& db, const std::vector<DeviceRecord>& rows, int* ok) {
  BenchHost host(rows);
  std::mutex acquisition;
  TDeviceReader reader(host, db, acquisition);
  QElapsedTimer t;
  t.start();
  reader.StartReading(60, 2);  // one pass: the next would start a minute later
  while (host.readings.load() < int(rows.size()) && t.elapsed() < 120000) QThread::usleep(200);
  const double ms = double(t.nsecsElapsed()) / 1e6;
  *ok = host.ok.load();
  reader.StopReading();
  reader.Terminate();
  reader.Join();
  return ms;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double MedianPassMs(const QString& db, const std::vector<DeviceRecord>& rows, int passes, int* ok) {
  std::vector<double> ms;
  for (int i = 0; i < passes; ++i) ms.push_back(OnePassMs(db, rows, ok));
  return Median(ms);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int passes = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const int delayMs = argc > 2 ? std::max(0, atoi(argv[2])) : 20;
  QTemporaryDir dir;
  const QString config = dir.filePath("sim.conf");
  {
    QFile f(config);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(QByteArray("defaults\nfault all delay ") + QByteArray::number(delayMs) + "\n");
  }
  const QString db = dir.filePath("Climora.db");
  {
    storage::Connection setup(QStringLiteral("setup"), db);
    storage::SetUpSchema(setup);
  }
  SimLine a(dir, "line-a", config), b(dir, "line-b", config);
  if (!a.ok() || !b.ok()) {
    std::fprintf(stderr, "socat or climora-sim did not start\n");
    return 1;
  }
  const std::vector<DeviceRecord> lineA = LineDevices(a.path(), 1);
  const std::vector<DeviceRecord> lineB = LineDevices(b.path(), 1 + kDevicesPerLine);
  std::vector<DeviceRecord> both = lineA;
  both.insert(both.end(), lineB.begin(), lineB.end());

  std::printf(
      "two Modbus RTU lines (socat pty pairs), %d devices each, answers %d ms late; "
      "median of %d passes\n",
      kDevicesPerLine, delayMs, passes);
  int okA = 0, okB = 0, okBoth = 0;
  const double msA = MedianPassMs(db, lineA, passes, &okA);
  const double msB = MedianPassMs(db, lineB, passes, &okB);
  const double msBoth = MedianPassMs(db, both, passes, &okBoth);
  std::printf("  line A alone : %7.0f ms (%d of %d OK)\n", msA, okA, kDevicesPerLine);
  std::printf("  line B alone : %7.0f ms (%d of %d OK)\n", msB, okB, kDevicesPerLine);
  std::printf("  both lines   : %7.0f ms (%d of %d OK)\n", msBoth, okBoth, 2 * kDevicesPerLine);
  std::printf("  both / longer line alone: %.2f; both / sum of the two: %.2f\n",
              msBoth / std::max(msA, msB), msBoth / (msA + msB));
  return 0;
}
