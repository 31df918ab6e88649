// Long run of climorad: 254 simulated Modbus TCP devices read every second with a save every 10 s,
// a web client polling /values.cgi every second (and /sensors.cgi every 15 s) and 50 event-stream
// clients holding /sse.cgi open. Every 30 s the service's resident memory, open descriptors and
// threads are sampled; at the end the series and their slopes per hour after the warm-up (least
// squares, first 2 samples left out) are printed, with the measured polling pass time.
//
//   soak_bench [--minutes N]     (default 30)
//
// The start check refuses a 1 s reading interval for more than 2 devices, so the service starts
// with 2 devices and takes the other 252 by a reload (SIGHUP), which keeps the running intervals.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "crash/logger_process.h"

namespace {

using Clock = std::chrono::steady_clock;
// With the reload this is the full device count the service reads; only 2 of them are set up
// before it starts.
constexpr int kDevices = 254;
constexpr int kStreams = 50;
constexpr int kSampleSeconds = 30;
// Samples are taken at 0 s, 30 s, 60 s and so on, so leaving out two drops the figures at minutes
// 0 and 0.5 from the warm-up slopes.
constexpr int kWarmupSamples = 2;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Returns a connected, blocking loopback TCP socket that the caller must close, or -1 if the
// connection is refused.
int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool SendGet(int s, const char* path) {
  // The request asks for Connection: close, so the server ends each answer by closing the socket,
  // and Fetch reads until that close.
  const std::string req =
      std::string("GET ") + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE that
  // would end the bench; only a complete send counts.
  return send(s, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size());
}

// One request on its own connection; true for a complete "200" answer.
bool Fetch(int port, const char* path) {
  const int s = Connect(port);
  if (s < 0) return false;
  // A 5 s receive timeout makes a stalled server end the recv loop with -1 instead of hanging the
  // poller thread.
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string answer;
  char buf[16384];
  ssize_t n = 0;
  if (SendGet(s, path))
    while ((n = recv(s, buf, sizeof buf, 0)) > 0) answer.append(buf, size_t(n));
  close(s);
  // Success needs an orderly close (n == 0) and a status line at the very start; if the send
  // failed, n is still 0 but the empty answer fails the prefix test.
  return n == 0 && answer.rfind("HTTP/1.1 200", 0) == 0;
}

struct Load {
  std::atomic<bool> stop{false};
  // fetches counts polling rounds, not requests; a round that also asks for /sensors.cgi still
  // counts once.
  std::atomic<long> fetches{0}, fetchFailures{0};
  std::atomic<long> reconnects{0};
  std::mutex passLock;
  std::vector<double> passTimes;  // seconds between "new_values" events on stream 0
};

void PollValues(int port, Load& load) {
  auto next = Clock::now();
  // Round 0 also fetches /sensors.cgi, and so does every 15th round after it; because of &&, that
  // second request is made only when /values.cgi succeeded.
  for (long i = 0; !load.stop; ++i) {
    const bool ok = Fetch(port, "/values.cgi") && (i % 15 != 0 || Fetch(port, "/sensors.cgi"));
    ++load.fetches;
    if (!ok) ++load.fetchFailures;
    // The deadline grows by one second from the start, so the rate holds even when fetches are
    // slow; a round longer than 1 s leaves the deadline in the past, and the next round starts at
    // once.
    next += std::chrono::seconds(1);
    std::this_thread::sleep_until(next);
  }
}

int OpenStream(int port) {
  const int s = Connect(port);
  // A socket whose request could not be sent is closed and reported as -1, so ReadStreams treats
  // it like a dropped stream.
  if (s >= 0 && !SendGet(s, "/sse.cgi")) {
    close(s);
    return -1;
  }
  return s;
}

void ReadStreams(int port, Load& load) {
  std::vector<pollfd> fds(kStreams);
  // poll() skips negative descriptors, so a stream that failed to open just sits idle until the
  // loop below retries it.
  for (pollfd& p : fds) p = {OpenStream(port), POLLIN, 0};
  auto last = Clock::now();
  bool seen = false;
  char buf[8192];
  while (!load.stop) {
    poll(fds.data(), fds.size(), 200);
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd >= 0 && !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A slot without a socket counts as an ended read, so it is reopened on every poll round, at
      // most 200 ms apart, and each try adds to reconnects.
      const ssize_t n = fds[i].fd < 0 ? 0 : recv(fds[i].fd, buf, sizeof buf, 0);
      if (n <= 0) {
        if (fds[i].fd >= 0) close(fds[i].fd);
        fds[i].fd = OpenStream(port);
        ++load.reconnects;
        continue;
      }
      // Only stream 0 times passes, and the marker is searched for once per received chunk, so
      // several events in one chunk count as one.
      if (i != 0 || !memmem(buf, size_t(n), "new_values", 10)) continue;
      // The first event only starts the clock, so passTimes holds one entry fewer than the events
      // seen.
      if (seen) {
        std::lock_guard<std::mutex> g(load.passLock);
        load.passTimes.push_back(Seconds(last));
      }
      seen = true;
      last = Clock::now();
    }
  }
  for (pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
}

struct Sample {
  double minutes = 0;
  double rssKb = 0, fds = 0, threads = 0;
  long long rows = 0;
};

Sample Take(pid_t pid, const QString& dbPath, Clock::time_point start) {
  Sample s;
  s.minutes = Seconds(start) / 60.0;
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (status.open(QIODevice::ReadOnly))
    for (const QByteArray& line : status.readAll().split('\n')) {
      // A line such as "VmRSS:   51234 kB" gives 51234 once the label is cut, the spaces are
      // trimmed and the text is split at the space.
      if (line.startsWith("VmRSS:")) s.rssKb = line.mid(6).trimmed().split(' ').value(0).toDouble();
      if (line.startsWith("Threads:")) s.threads = line.mid(8).trimmed().toDouble();
    }
  // Entries in /proc/<pid>/fd are links to sockets, pipes and files; QDir::System keeps the ones
  // that resolve to no file, which would otherwise drop out of the count.
  s.fds = QDir(QStringLiteral("/proc/%1/fd").arg(pid))
              .entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)
              .size();
  // rows shows -1 when the count query returns nothing; it is printed but left out of every slope.
  s.rows = QueryInt(dbPath, QStringLiteral("select count(*) from measured_data;")).value_or(-1);
  return s;
}

// Least-squares slope of y over x (minutes) from sample first on, per hour.
double SlopePerHour(const std::vector<Sample>& s, double Sample::*y, size_t first) {
  const size_t n = s.size() > first ? s.size() - first : 0;
  if (n < 2) return 0;
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (size_t i = first; i < s.size(); ++i) {
    // x is in hours, so the slope comes out per hour; for example, 100000 kB at 1 h and 100600 kB
    // at 2 h give 600 kB/h, printed as +0.586 MB/h.
    const double x = s[i].minutes / 60.0, v = s[i].*y;
    sx += x, sy += v, sxx += x * x, sxy += x * v;
  }
  const double d = n * sxx - sx * sx;
  // If every sample has the same time, the denominator is zero and the slope is reported as 0, the
  // same as with fewer than two samples.
  return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

// The slopes after the warm-up, and over the second half alone: SQLite's page caches fill while
// the database is still small, which shows as early growth that levels off.
void PrintSlopes(const std::vector<Sample>& s) {
  // In a 30-minute run there are 61 samples, so the second set of slopes starts at sample 30.
  for (const size_t first : {size_t(kWarmupSamples), s.size() / 2}) {
    std::printf("\nslopes per hour from sample %zu on (least squares over %zu samples):\n", first,
                s.size() > first ? s.size() - first : 0);
    std::printf("  VmRSS   %+.3f MB/h\n", SlopePerHour(s, &Sample::rssKb, first) / 1024.0);
    std::printf("  fds     %+.3f /h\n", SlopePerHour(s, &Sample::fds, first));
    std::printf("  threads %+.3f /h\n", SlopePerHour(s, &Sample::threads, first));
  }
}

void PrintPassTimes(Load& load) {
  std::lock_guard<std::mutex> g(load.passLock);
  std::vector<double> p = load.passTimes;
  if (p.empty()) {
    std::printf("pass time: no \"new_values\" events seen\n");
    return;
  }
  std::sort(p.begin(), p.end());
  double sum = 0;
  for (double v : p) sum += v;
  std::printf(
      "pass time (between \"new_values\" events, %zu passes): mean %.2f s, median %.2f s, "
      "p95 %.2f s, max %.2f s\n",
      p.size(), sum / p.size(), p[p.size() / 2], p[p.size() * 95 / 100], p.back());
}

int Minutes(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--minutes") == 0) return std::max(1, std::atoi(argv[i + 1]));
  return 30;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int minutes = Minutes(argc, argv);
  QTemporaryDir dir;
  const QString root = dir.path();
  Simulator sim(QStringLiteral(CLIMORA_SIM_PATH), root + "/sim.log");
  if (!sim.ok()) return std::fprintf(stderr, "the simulator did not start\n"), 1;
  FolderSetup setup;
  setup.devices = 2;
  setup.pauseInterval = 1;
  setup.saveInterval = 10;
  setup.commTimeout = 1;
  setup.modbusPort = sim.modbusPort();
  setup.webPort = FreePort();
  const QString err = WriteDataFolder(root, setup);
  if (!err.isEmpty()) return std::fprintf(stderr, "%s\n", qPrintable(err)), 1;
  ChildProcess service(QStringLiteral(CLIMORA_BINARY_DIR "/climorad"),
                       {"--data-dir", root, "--web-dir", QStringLiteral(CLIMORA_BINARY_DIR "/Web")},
                       root + "/climorad.log");
  // setup.devices is 2, so startup is confirmed by this log line within 15 s.
  if (!service.WaitForOutput(QStringLiteral("logging 2 devices"), 15000))
    return std::fprintf(stderr, "climorad did not start:\n%s\n", qPrintable(service.Log())), 1;
  const QString addErr = AddSimDevices(root + "/Climora.db", 3, kDevices, sim.modbusPort());
  if (!addErr.isEmpty()) return std::fprintf(stderr, "%s\n", qPrintable(addErr)), 1;
  // The devices have just been written to the database, and SIGHUP makes the running service load
  // them; the wait for "reloading" is not checked.
  service.Signal(SIGHUP);
  service.WaitForOutput(QStringLiteral("reloading"), 5000);
  std::printf(
      "climorad pid %d: %d devices, reading interval 1 s, save interval 10 s, web port %d, "
      "%d event-stream clients, %d minutes\n",
      int(service.pid()), kDevices, setup.webPort, kStreams, minutes);
  std::fflush(stdout);

  Load load;
  std::thread poller(PollValues, setup.webPort, std::ref(load));
  std::thread streams(ReadStreams, setup.webPort, std::ref(load));
  const auto start = Clock::now();
  std::vector<Sample> samples;
  std::printf("%8s %10s %6s %8s %10s\n", "minute", "VmRSS kB", "fds", "threads", "rows");
  // The loop runs to minutes*60/30 inclusive, so 30 minutes give 61 samples, and it ends early if
  // the service exits.
  for (int i = 0; i <= minutes * 60 / kSampleSeconds && service.Running(); ++i) {
    // Each sample waits for a fixed point measured from start, so the time Take spends does not
    // build up into drift.
    std::this_thread::sleep_until(start + std::chrono::seconds(i * kSampleSeconds));
    const Sample s = Take(service.pid(), root + "/Climora.db", start);
    samples.push_back(s);
    std::printf("%8.1f %10.0f %6.0f %8.0f %10lld\n", s.minutes, s.rssKb, s.fds, s.threads, s.rows);
    std::fflush(stdout);
  }
  // The poller may need up to a second of sleep, or a 5 s receive timeout, to notice the flag; the
  // stream reader notices it within one 200 ms poll.
  load.stop = true;
  poller.join();
  streams.join();
  // alive is read before SIGTERM, so it shows whether the service lasted the whole run, not
  // whether it stopped.
  const bool alive = service.Running();
  service.Signal(SIGTERM);
  const bool ended = service.Wait(10000);

  PrintSlopes(samples);
  PrintPassTimes(load);
  std::printf("web polling: %ld rounds, %ld failed; event-stream reconnects: %ld\n",
              load.fetches.load(), load.fetchFailures.load(), load.reconnects.load());
  std::printf("service alive to the end: %s; SIGTERM: %s, exit code %d\n", alive ? "yes" : "NO",
              ended ? "ended" : "did NOT end in 10 s", service.ExitCode());
  const QString log = service.Log();
  // section with -6 keeps the last six pieces between newlines; when the log ends with a newline,
  // the last of them is empty.
  std::printf("service log: %lld lines, last:\n%s\n", log.count('\n'),
              qPrintable(log.section('\n', -6)));
  // The exit status is 0 only if the service survived, ended within 10 s of SIGTERM and exited
  // with code 0.
  return alive && ended && service.ExitCode() == 0 ? 0 : 1;
}
