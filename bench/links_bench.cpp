// Links side by side: 254 Modbus TCP devices on 254 endpoints (127.0.1.1 .. 127.0.1.254), 25
// of them black holes (connects never answered) and 5 answering 300 ms late; pause interval
// 1 s, comm timeout 1 s. The plant runs in a child process (one poll loop), so the CPU figure
// is the reader's alone. Prints, for the lanes and for one lane (the former one-thread order):
// on-time share of the live devices' readings, p99 lateness, CPU per reading, thread count.
// The engine runs twice, with connections kept open ([PC] TCP_KEEP_OPEN) and with a connection
// per reading (the default); on loopback the logger's process also pays for the plant's half of
// every TCP handshake and close, which a real network leaves to the devices.
//   links_bench [seconds]   (default 60; 600 for the ten-minute run; a connection per reading
//   at most 120, the reference at most 60)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>
#include <QCoreApplication>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "acquisition/Devicereader.h"
#include "acquisition/LiveTables.h"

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
  void ShowStatus(const DeviceRecord&, const QString&) override {}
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
  std::map<int, std::vector<std::chrono::steady_clock::time_point>> reads;
  long count = 0;
};

int Threads() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

struct Cpu {
  double user = 0, system = 0;  // microseconds
};
Cpu CpuUs() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return {u.ru_utime.tv_sec * 1e6 + u.ru_utime.tv_usec,
          u.ru_stime.tv_sec * 1e6 + u.ru_stime.tv_usec};
}

void Run(const char* name, int lanes, bool engine, bool keepOpen, int seconds) {
  Host host;
  std::mutex acq;
  const QString db = QStringLiteral("/tmp/links_bench_%1.db").arg(::getpid());
  auto reader = std::make_unique<TDeviceReader>(host, db, acq, MakeProtocolWorkers, lanes, nullptr,
                                                nullptr, engine);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const Cpu cpu0 = CpuUs();
  const auto start = std::chrono::steady_clock::now();
  reader->StartReading(1, 1, 60, keepOpen ? QStringList{QStringLiteral("*")} : QStringList{});
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const int threads = Threads();
  std::this_thread::sleep_for(std::chrono::seconds(seconds - 1));
  reader->Terminate();
  reader->Join();
  const Cpu cpu1 = CpuUs();
  const double user = cpu1.user - cpu0.user, system = cpu1.system - cpu0.system;
  const double cpu = user + system;
  reader.reset();
  std::remove(db.toLocal8Bit().constData());

  // A live device should be read once a pass: a gap of more than two intervals lost a pass.
  std::vector<double> lateness;
  long onTime = 0, expected = 0;
  for (int i = 0; i < kDevices; ++i) {
    if (BlackHole(i)) continue;
    const auto& t = host.reads[i];
    expected += seconds;
    auto prev = start;
    for (const auto& x : t) {
      const double gapMs = std::chrono::duration<double, std::milli>(x - prev).count();
      const double late = std::max(0.0, gapMs - (prev == start ? 0.0 : 1001.0));
      lateness.push_back(late);
      onTime += late < 100.0 ? 1 : 0;
      prev = x;
    }
  }
  std::sort(lateness.begin(), lateness.end());
  const double p99 = lateness.empty() ? 0 : lateness[size_t(lateness.size() * 0.99)];
  std::printf(
      "%-31s readings %6ld (live expected ~%ld)  on time %6.2f %%  p99 lateness %7.1f ms  "
      "CPU %6.1f us/reading (user %.1f, system %.1f)  threads %d\n",
      name, host.count, expected, 100.0 * onTime / std::max<long>(expected, 1), p99,
      cpu / std::max<long>(host.count, 1), user / std::max<long>(host.count, 1),
      system / std::max<long>(host.count, 1), threads);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
  const pid_t plant = ::fork();
  if (plant == 0) RunPlant();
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
