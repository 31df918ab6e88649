// Links side by side: 254 Modbus TCP devices on 254 endpoints (127.0.1.1 .. 127.0.1.254), 25
// of them black holes (connects never answered) and 5 answering 300 ms late; pause interval
// 1 s, comm timeout 1 s. The plant runs in a child process (one poll loop), so the CPU figure
// is the reader's alone. Prints, for the lanes and for one lane (the former one-thread order):
// the share of the live devices' passes read on time (the reading began and ended within its
// pass), p99 lateness (from a pass's due time to its reading's beginning), CPU per reading and
// thread count; beside them, as a measure of jitter, the share of gaps between two readings'
// ends of at most the interval plus 100 ms.
// The engine runs twice, with connections kept open ([PC] TCP_KEEP_OPEN) and with a connection
// per reading (the default); on loopback the logger's process also pays for the plant's half of
// every TCP handshake and close, which a real network leaves to the devices.
//   links_bench [seconds]   (default 60; 600 for the ten-minute run; a connection per reading
//   at most 120, the reference at most 60)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/Devicereader.h"
#include "acquisition/LiveTables.h"
#include "bench_support.h"

namespace {

constexpr int kDevices = 254;
constexpr int kPort = 15020;
bool BlackHole(int i) {
  return i % 10 == 3 && i < 250;
}  // 25 of them
bool Late(int i) {
  return i % 50 == 7;
}  // 5 of them

QString Address(int i) {
  return QStringLiteral("127.0.1.%1").arg(i + 1);
}

int Listen(int i, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(kPort);
  ::inet_pton(AF_INET, Address(i).toLatin1().constData(), &a.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    std::perror("plant");
    ::_exit(1);
  }
  return fd;
}

// Fills a black hole's accept queue: further connects are never answered.
void Fill(int i) {
  for (int k = 0; k < 3; ++k) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    ::inet_pton(AF_INET, Address(i).toLatin1().constData(), &a.sin_addr);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
}

struct Pending {
  int fd;
  std::chrono::steady_clock::time_point due;
  std::vector<uint8_t> answer;
};

std::vector<uint8_t> Answer(const uint8_t* q) {
  // MBAP echo, unit, fc 4, 2 bytes, 21.0 degrees.
  return {q[0], q[1], 0, 0, 0, 5, q[6], 4, 2, 0, 210};
}

// One epoll loop for the whole plant: a burst of 229 connections at a pass's start is served
// as fast as the devices of a real plant would answer side by side.
[[noreturn]] void RunPlant() {
  const int ep = ::epoll_create1(0);
  const auto watch = [&](int fd, int device, bool listener) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = (uint64_t(fd) << 32) | (uint64_t(device) << 1) | (listener ? 1 : 0);
    ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
  };
  for (int i = 0; i < kDevices; ++i) {
    const int fd = Listen(i, BlackHole(i) ? 0 : 64);
    if (BlackHole(i))
      Fill(i);
    else
      watch(fd, i, true);
  }
  std::vector<Pending> late;
  std::array<epoll_event, 256> events;
  for (;;) {
    const int n = ::epoll_wait(ep, events.data(), int(events.size()), late.empty() ? 1000 : 2);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = late.begin(); it != late.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      ::send(it->fd, it->answer.data(), it->answer.size(), MSG_NOSIGNAL);
      it = late.erase(it);
    }
    for (int k = 0; k < n; ++k) {
      const uint64_t d = events[size_t(k)].data.u64;
      const int fd = int(d >> 32), dev = int((d & 0xFFFFFFFFu) >> 1);
      if (d & 1) {  // a listener
        const int c = ::accept4(fd, nullptr, nullptr, SOCK_NONBLOCK);
        if (c >= 0) watch(c, dev, false);
        continue;
      }
      uint8_t q[64];
      const ssize_t got = ::recv(fd, q, sizeof q, 0);
      if (got < 12) {
        if (got < 0 && errno == EAGAIN) continue;
        std::erase_if(late, [fd](const Pending& p) { return p.fd == fd; });
        ::close(fd);
        continue;
      }
      if (Late(dev))
        late.push_back({fd, now + std::chrono::milliseconds(300), Answer(q)});
      else
        ::send(fd, Answer(q).data(), 11, MSG_NOSIGNAL);
    }
  }
}

DeviceRecord Device(int i) {
  DeviceRecord r;
  const char* v[kDeviceFieldCount] = {
      "",       "Ethernet", "Modbus TCP", "Temperature", "0", "I", "0.0", "C", "30", "15", "0.5",
      "No use", "9600",     "NONE",       "8",           "1", "",  "",    "1", "T",  "",   ""};
  for (int k = 0; k < kDeviceFieldCount; ++k) r[k] = QString::fromLatin1(v[k]);
  r[kName] = QStringLiteral("D%1").arg(i);
  r[kIpAddress] = Address(i);
  r[kTcpPort] = QString::number(kPort);
  r[kSensorId] = QString::number(i + 1);
  return r;
}

// Records when each device was read; evaluates nothing (the core's share is not measured here).
class Host : public IAcquisitionHost {
 public:
  Host() {
    for (int i = 0; i < kDevices; ++i) devices.push_back(Device(i));
  }
  int DeviceCount() const override { return kDevices; }
  bool DeviceAt(int index, DeviceRecord& out) override {
    out = devices[size_t(index)];
    return true;
  }
  // By sensor id at once, as the core's map of live devices gives it.
  bool CurrentRecord(int sensorId, DeviceRecord& out) override {
    if (sensorId < 1 || sensorId > kDevices) return false;
    out = devices[size_t(sensorId - 1)];
    return true;
  }
  // "Read ..." is shown as a reading begins.
  void ShowStatus(const DeviceRecord& rec, const QString&) override {
    const auto t = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(m);
    begun[rec[kSensorId].toInt() - 1].push_back(t);
  }
  bool ApplyReading(const DeviceRecord& rec, const Reading&, const QDateTime&,
                    TransitionRecord&) override {
    const auto t = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> g(m);
    reads[rec[kSensorId].toInt() - 1].push_back(t);
    ++count;
    return true;
  }
  void ClearLiveColumns() override {}
  void EndOfPass(const QDateTime&) override {}
  std::vector<RowReading> TakeSaveRows() override { return {}; }
  void AfterSave(const QDateTime&) override {}

  std::vector<DeviceRecord> devices;
  std::mutex m;
  using Times = std::vector<std::chrono::steady_clock::time_point>;
  std::map<int, Times> begun, reads;  // per device: readings begun, readings applied
  long count = 0;
};

struct Cpu {
  double user = 0, system = 0;  // microseconds
};
Cpu CpuUs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return {u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec,
          u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec};
}

struct Figures {
  long passes = 0;       // the live devices' passes measured
  double onTime = 0;     // % of those passes whose reading began and ended within the pass
  double p99Late = 0;    // ms from a pass's due time to the beginning of its reading
  double gapsOnTime = 0; // % of gaps between two readings' ends within interval + 100 ms
  double p99Gap = 0;     // ms by which such a gap passed the interval
};

double P99(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[size_t(double(v.size()) * 0.99)];
}

// Every link's passes are due on one grid, origin + k s (the links' first passes are due
// together, and the schedule skips, never shifts, a missed slot). The origin is found from the
// readings themselves: their beginnings, taken modulo the interval, fill a short arc after the
// due time and leave the rest of the circle empty; the origin is where the largest empty arc
// ends, less 2 ms, which counts against the reader. (The first reading of all may begin well
// after its due time when the thread is held up then.) A pass is on time when its device's
// reading began within it and ended before the next pass; its lateness is how long after its
// due time the reading began (a pass without a reading counts as a whole interval late). The
// last, partial pass is not measured.
using Ms = std::chrono::duration<double, std::milli>;
std::chrono::steady_clock::time_point GridOrigin(const Host& host) {
  auto base = std::chrono::steady_clock::time_point::max();
  for (const auto& [device, times] : host.begun)
    if (!BlackHole(device)) base = std::min(base, times.front());
  std::vector<double> offsets;
  for (const auto& [device, times] : host.begun)
    if (!BlackHole(device))
      for (const auto& t : times) offsets.push_back(std::fmod(Ms(t - base).count(), 1000.0));
  std::sort(offsets.begin(), offsets.end());
  double gap = offsets.empty() ? 0 : offsets.front() + 1000.0 - offsets.back(), end = 0;
  for (size_t k = 1; k < offsets.size(); ++k)
    if (offsets[k] - offsets[k - 1] > gap) {
      gap = offsets[k] - offsets[k - 1];
      end = offsets[k];
    }
  const double shift = (end == 0 ? 0.0 : end - 1000.0) - 2.0;
  return base + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Ms(shift));
}

Figures Measure(const Host& host, int seconds) {
  using ms = Ms;
  static const Host::Times none;
  const auto of = [](const std::map<int, Host::Times>& m, int i) -> const Host::Times& {
    auto it = m.find(i);
    return it == m.end() ? none : it->second;
  };
  const auto start = GridOrigin(host);
  Figures f;
  std::vector<double> late, gaps;
  long onTime = 0, gapsOk = 0;
  for (int i = 0; i < kDevices; ++i) {
    if (BlackHole(i)) continue;
    const Host::Times& b = of(host.begun, i);
    const Host::Times& e = of(host.reads, i);
    size_t r = 0;
    for (int k = 0; k + 1 < seconds; ++k, ++f.passes) {
      const double due = 1000.0 * k;
      while (r < b.size() && ms(b[r] - start).count() < due) ++r;
      const bool begun = r < b.size() && ms(b[r] - start).count() < due + 1000.0;
      late.push_back(begun ? ms(b[r] - start).count() - due : 1000.0);
      onTime += begun && r < e.size() && ms(e[r] - start).count() < due + 1000.0;
    }
    for (size_t k = 1; k < e.size(); ++k) {
      gaps.push_back(std::max(0.0, ms(e[k] - e[k - 1]).count() - 1000.0));
      gapsOk += gaps.back() <= 100.0;
    }
  }
  f.onTime = 100.0 * double(onTime) / double(std::max<long>(f.passes, 1));
  f.p99Late = P99(late);
  f.gapsOnTime = 100.0 * double(gapsOk) / double(std::max<size_t>(gaps.size(), 1));
  f.p99Gap = P99(gaps);
  return f;
}

void Run(const char* name, int lanes, bool engine, bool keepOpen, int seconds) {
  Host host;
  std::mutex acq;
  const QString db = QStringLiteral("/tmp/links_bench_%1.db").arg(::getpid());
  auto reader = std::make_unique<TDeviceReader>(host, db, acq, MakeProtocolWorkers, lanes, nullptr,
                                                nullptr, engine);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Cpu cpu0 = CpuUs();
  reader->StartReading(1, 1, 60, keepOpen ? QStringList{QStringLiteral("*")} : QStringList{});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long threads = ThreadCount();
  std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
  reader->Terminate();
  reader->Join();
  const Cpu cpu1 = CpuUs();
  const double user = cpu1.user - cpu0.user, system = cpu1.system - cpu0.system;
  const double cpu = user + system;
  reader.reset();
  std::remove(db.toLocal8Bit().constData());

  const Figures f = Measure(host, seconds);
  const double n = double(std::max<long>(host.count, 1));
  std::printf(
      "%-31s readings %6ld  on time %6.2f %% of %ld passes  p99 lateness %6.1f ms  "
      "CPU %5.1f us/reading (user %.1f, system %.1f)  threads %ld  | gaps within 1.1 s %6.2f %%, "
      "p99 %6.1f ms\n",
      name, host.count, f.onTime, f.passes, f.p99Late, cpu / n, user / n, system / n, threads,
      f.gapsOnTime, f.p99Gap);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const pid_t plant = ::fork();
  if (plant == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // the plant ends with the bench, however it ends
    RunPlant();
  }
  QCoreApplication app(argc, argv);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf(
      "links_bench: %d Modbus TCP endpoints, 25 black holes, 5 late (300 ms), pause 1 s, "
      "timeout 1 s, %d s per design\n",
      kDevices, seconds);
  Run("engine, connections kept open", TDeviceReader::kDefaultLanes, true, true, seconds);
  // The default and the reference need no ten minutes to show what they do.
  Run("engine, a connection a reading", TDeviceReader::kDefaultLanes, true, false,
      std::min(seconds, 120));
  Run("one lane (one-thread order)", 1, false, false, std::min(seconds, 60));
  ::kill(plant, SIGTERM);
  ::waitpid(plant, nullptr, 0);
  return 0;
}
