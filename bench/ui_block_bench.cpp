// Delay of the polling cycle while the UI thread is blocked. A LoggerCore reads N simulated
// Modbus TCP devices; one observer posts every reading to the main thread (queued, as a window
// does), another times the readings on the polling thread itself. The main thread sleeps for
// 1 s around every other pass slot; the passes of blocked slots are compared with the free ones.
//   ui_block_bench [devices, default 2] [slots, default 16]
// Prints, for free and blocked slots, how late the first and the last reading of a pass came
// after its slot, the added delay (blocked minus free, goal 0 ms) and how long the posted
// readings waited for the main thread (this shows the block took place).
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "cycle_bench_host.h"
#include "core/CoreObserver.h"
#include "core/LoggerCore.h"
#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBlock = std::chrono::milliseconds(1000);
constexpr auto kBlockLead = std::chrono::milliseconds(300);  // the block starts before the slot

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}



// The device list as stored in a fresh database (with their sensor ids).
std::vector<DeviceRecord> MakeDatabase(const QString& path, int devices, int port) {
  storage::Connection db(QStringLiteral("bench"), path);
  storage::SetUpSchema(db);
  for (int n = 1; n <= devices; ++n) devicelist::Insert(db, BenchDevice(n, "127.0.0.1", port, n, 20));
  return devicelist::Load(db);
}

// Times the readings on the polling thread (called directly there, never queued).
class PassTimer : public CoreObserver {
 public:
  struct Pass {
    Clock::time_point first, last;
    int readings = 0;
  };
  void OnReading(const DeviceView&, bool) override {
    const auto now = Clock::now();
    if (current_.readings++ == 0) current_.first = now;
    current_.last = now;
  }
  void OnEndOfPass(const QDateTime&) override {
    passes_.push_back(current_);
    current_ = {};
  }
  const std::vector<Pass>& Passes() const { return passes_; }

 private:
  Pass current_;
  std::vector<Pass> passes_;
};

// Posts every reading to the main thread like a window, and notes how long each waited there.
class WindowLikeObserver : public CoreObserver {
 public:
  explicit WindowLikeObserver(QObject* mainThreadObject) : target_(mainThreadObject) {}
  void OnReading(const DeviceView& view, bool) override {
    const auto posted = Clock::now();
    QMetaObject::invokeMethod(
        target_,
        [this, posted, view] {
          waits_.push_back(Ms(Clock::now() - posted));
          shown_ = view.value;
        },
        Qt::QueuedConnection);
  }
  const std::vector<double>& Waits() const { return waits_; }  // main thread

 private:
  QObject* target_;
  std::vector<double> waits_;
  double shown_ = 0;
};

struct Stats {
  double median = 0, max = 0;
  size_t n = 0;
};

Stats Summarise(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back(), v.size()};
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int devices = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, 254) : 2;
  const int slotCount = argc > 2 ? std::max(4, std::atoi(argv[2])) : 16;
  const int pause = std::max(1, (devices + 1) / 2);  // the shortest interval the start allows
  QProcess sim;
  const int port = StartSimulator(sim);
  if (port == 0) {
    std::fprintf(stderr, "ui_block_bench: the simulator did not start\n");
    return 1;
  }
  QTemporaryDir dir;
  const QString dbPath = dir.filePath(QStringLiteral("Climora.db"));
  const std::vector<DeviceRecord> list = MakeDatabase(dbPath, devices, port);

  QObject mainThreadObject;
  PassTimer timer;
  WindowLikeObserver window(&mainThreadObject);
  std::vector<std::pair<Clock::time_point, Clock::time_point>> blocks;
  {
    LoggerCore core(dbPath);
    core.AddObserver(&timer);
    core.AddObserver(&window);
    core.SetDevices(list);
    const auto interval = std::chrono::seconds(pause);
    const auto t0 = Clock::now();
    const QString refused = core.Start(pause, pause + 2, 1);
    if (!refused.isEmpty()) {
      std::fprintf(stderr, "ui_block_bench: start refused: %s\n", qPrintable(refused));
      return 1;
    }
    // Blocks the main thread around every odd slot, as a long dialog or a slow redraw would.
    for (int k = 1; k < slotCount; k += 2) {
      const auto at = t0 + k * interval - kBlockLead;
      QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()),
                         Qt::PreciseTimer, &mainThreadObject, [&blocks] {
                           const auto from = Clock::now();
                           std::this_thread::sleep_for(kBlock);
                           blocks.emplace_back(from, Clock::now());
                         });
    }
    QTimer::singleShot(std::chrono::ceil<std::chrono::milliseconds>(t0 + slotCount * interval -
                                                                    kBlockLead - Clock::now()),
                       Qt::PreciseTimer, &app, &QCoreApplication::quit);
    app.exec();
    core.Stop();
    core.Shutdown();
    core.RemoveObserver(&window);
    core.RemoveObserver(&timer);
    QCoreApplication::processEvents();  // readings still posted

    // Each pass against the slot it started in; blocked slots are those inside a block.
    std::vector<double> firstLate[2], lastLate[2];
    int missed = slotCount;
    for (const PassTimer::Pass& p : timer.Passes()) {
      if (p.readings == 0) continue;
      --missed;
      const long k = long((p.first - t0) / interval);
      if (k == 0) continue;  // the first pass starts with the threads
      const auto slot = t0 + k * interval;
      const bool blocked = std::any_of(blocks.begin(), blocks.end(), [&](const auto& b) {
        return b.first <= slot && slot < b.second;
      });
      firstLate[blocked].push_back(Ms(p.first - slot));
      lastLate[blocked].push_back(Ms(p.last - slot));
    }
    const Stats f0 = Summarise(firstLate[0]), f1 = Summarise(firstLate[1]);
    const Stats l0 = Summarise(lastLate[0]), l1 = Summarise(lastLate[1]);
    const Stats waits = Summarise(window.Waits());
    std::printf(
        "Polling while the main thread is blocked for 1 s: %d devices, interval %d s, "
        "%d slots (%zu blocked by %zu blocks), %d passes missing\n",
        devices, pause, slotCount, f1.n, blocks.size(), std::max(0, missed));
    std::printf("                                 median       max   (ms after the slot)\n");
    std::printf("  first reading, free slots    %8.2f  %8.2f   (%zu passes)\n", f0.median, f0.max,
                f0.n);
    std::printf("  first reading, blocked slots %8.2f  %8.2f   (%zu passes)\n", f1.median, f1.max,
                f1.n);
    std::printf("  last reading,  free slots    %8.2f  %8.2f\n", l0.median, l0.max);
    std::printf("  last reading,  blocked slots %8.2f  %8.2f\n", l1.median, l1.max);
    std::printf(
        "  added delay of a blocked pass (blocked - free, last reading): median %.2f ms, "
        "max %.2f ms (goal 0 ms)\n",
        l1.median - l0.median, l1.max - l0.max);
    std::printf(
        "  posted readings' wait for the main thread: median %.2f ms, max %.2f ms "
        "(%zu shown)\n",
        waits.median, waits.max, waits.n);
  }
  sim.terminate();
  sim.waitForFinished(3000);
  return 0;
}
