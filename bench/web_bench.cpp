// Web server figures: requests per second for "/values.cgi" and a static file with keep-alive
// (wrk), alone and mixed in one run, and the delay from PushEvent until the event has reached
// 50 event-stream clients. Prints the figures; asserts nothing.
//
//   web_bench [--seconds S] [--connections C] [--pushes N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "web/Webserver.h"
#include "web/LiveSource.h"
#include "common/SystemSettings.h"
#include "storage/Database.h"
#include "storage/Schema.h"

namespace {

using Clock = std::chrono::steady_clock;
// kDevices sets how many sensor rows and live entries Prepare creates. kStreams sets how many
// event-stream clients EventDelay opens and waits for.
constexpr int kDevices = 50;
constexpr int kStreams = 50;

// The root must end with a slash, since every path is built by concatenation. The copied
// index.html is the static file that wrk requests.
void Prepare(const QString& root, LiveTables& live, DeviceTable& devices) {
  QDir(root).mkpath(QStringLiteral("Web"));
  QFile::copy(QStringLiteral(CLIMORA_SOURCE_DIR "/resources/Web/index.html"),
              root + "Web/index.html");
  storage::Connection db(QStringLiteral("bench"), root + "Climora.db");
  storage::SetUpSchema(db);
  // All sensor rows go into one transaction and are committed together at the Commit below.
  storage::Transaction tx(db);
  for (int i = 1; i <= kDevices; ++i) {
    storage::Statement st(db,
                          "insert into sensor ( name, units, displaying_format, register, "
                          "serial_port, ip_address, tcp_port, unit_id ) values ( :Pn, '\xc2\xb0"
                          "C', "
                          "'0.0', :Pr, 'No use', '127.0.0.1', '1502', '1' );");
    // The name is zero-padded to two digits, so 7 gives "Device 07". The register is bound to the
    // device number.
    st.BindText("Pn", QStringLiteral("Device %1").arg(i, 2, 10, QLatin1Char('0'))).BindInt("Pr", i);
    st.Execute();
  }
  tx.Commit();
  // Only the count of the device table matters here. It holds kDevices default records.
  devices.Assign(std::vector<DeviceRecord>(kDevices));
  for (int i = 1; i <= kDevices; ++i) {
    // Live rows are indexed from 1, like the devices. Each value is 20 plus 0.1 per device, so
    // device 10 reads 21.0. Every seventh device (7, 14, …) gets status 2 and all others get 0.
    live.rowValue[size_t(i)] = 20.0 + i * 0.1;
    live.rowStatus[size_t(i)] = i % 7 == 0 ? 2 : 0;
  }
}

// Runs wrk with two threads for the given seconds and parses its "Requests/sec" figure. It returns
// -1 when wrk does not finish within the run length plus 30 s, or prints no rate; main prints that
// -1 as it is.
double Wrk(uint16_t port, const QString& path, const QString& script, int seconds,
           int connections) {
  QStringList args{QStringLiteral("-t2"), QStringLiteral("-c%1").arg(connections),
                   QStringLiteral("-d%1s").arg(seconds)};
  // With a script, wrk takes its requests from the script, so the path only completes the base URL
  // (main passes "/").
  if (!script.isEmpty()) args << QStringLiteral("-s") << script;
  args << QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path);
  QProcess wrk;
  wrk.start(QStringLiteral("wrk"), args);
  if (!wrk.waitForFinished((seconds + 30) * 1000)) {
    wrk.kill();
    return -1;
  }
  const QString out = QString::fromLocal8Bit(wrk.readAllStandardOutput());
  const auto m = QRegularExpression(QStringLiteral("Requests/sec:\\s+([0-9.]+)")).match(out);
  const auto errors =
      QRegularExpression(QStringLiteral("Non-2xx or 3xx responses: (\\d+)")).match(out);
  // Non-2xx answers are only reported. The returned rate counts them like any other request.
  if (errors.hasMatch())
    std::printf("  (wrk saw %s non-2xx answers)\n", qPrintable(errors.captured(1)));
  return m.hasMatch() ? m.captured(1).toDouble() : -1;
}

// The socket is left open after the request so the server keeps it as an event client. It returns
// -1 when the connect fails.
int OpenStream(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const std::string req = "GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

// Reads every stream until each has seen `count` "new_values" events in all; records, per push,
// when the last client got it.
void Receive(const std::vector<int>& fds, int count, std::vector<Clock::time_point>& lastArrival) {
  // There is one pollfd per stream in the order of fds, so index i addresses p, seen and carry
  // alike.
  std::vector<pollfd> p;
  for (int fd : fds) p.push_back({fd, POLLIN, 0});
  std::vector<int> seen(fds.size(), 0);
  // carry keeps each stream's unmatched bytes. A "new_values" split across two recv calls is
  // therefore found once its rest arrives.
  std::vector<std::string> carry(fds.size());
  // The 60 s deadline ends the loop even if some client never gets all its events. The pushes it
  // missed keep their default arrival time.
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  int done = 0;
  while (done < int(fds.size()) && Clock::now() < deadline) {
    // The 100 ms poll timeout lets the deadline be checked while nothing arrives.
    if (::poll(p.data(), p.size(), 100) <= 0) continue;
    for (size_t i = 0; i < p.size(); ++i) {
      if (!(p[i].revents & POLLIN)) continue;
      char buf[8192];
      const ssize_t n = ::recv(fds[i], buf, sizeof buf, 0);
      if (n <= 0) continue;
      const auto now = Clock::now();
      carry[i].append(buf, size_t(n));
      size_t pos;
      while ((pos = carry[i].find("new_values")) != std::string::npos) {
        // Erasing through the end of the match (10 characters) consumes it, so each event is
        // counted once.
        carry[i].erase(0, pos + 10);
        const int k = seen[i]++;
        // The k-th event on a stream is paired with the k-th push. Taking the maximum over all
        // streams gives the moment the last client got push k. Events beyond count are ignored.
        if (k < count) lastArrival[size_t(k)] = std::max(lastArrival[size_t(k)], now);
        // The equality check counts each stream once, when it reaches exactly count events.
        if (seen[i] == count) ++done;
      }
    }
  }
}

// Pushes the given number of events 20 ms apart to kStreams clients while a reader thread times
// their arrival. It then prints the median, p99 and maximum delay from push to last client.
void EventDelay(TFormWebServer& server, uint16_t port, int pushes) {
  std::vector<int> fds;
  for (int i = 0; i < kStreams; ++i) fds.push_back(OpenStream(port));
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (server.EventClientCount() < kStreams && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The timing runs even when fewer streams were taken in within the 10 s wait. This printed count
  // shows how many were.
  std::printf("event streams entered: %d\n", server.EventClientCount());

  std::vector<Clock::time_point> pushedAt(static_cast<size_t>(pushes));
  std::vector<Clock::time_point> last(static_cast<size_t>(pushes));
  // The reader starts before the first push so that arrivals are not delayed by nobody reading.
  // last is read only after the join.
  std::thread reader(Receive, std::cref(fds), pushes, std::ref(last));
  const QDateTime stamp = QDateTime::currentDateTime();
  for (int k = 0; k < pushes; ++k) {
    pushedAt[size_t(k)] = Clock::now();
    server.PushEvent(0, stamp);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  std::vector<double> ms;
  // A push that never arrived keeps the default time point and fails this test. The printed count
  // can therefore be below the number of pushes.
  for (int k = 0; k < pushes; ++k)
    if (last[size_t(k)] > pushedAt[size_t(k)])
      ms.push_back(
          std::chrono::duration<double, std::milli>(last[size_t(k)] - pushedAt[size_t(k)]).count());
  std::sort(ms.begin(), ms.end());
  if (ms.empty()) {
    std::printf("no event arrived\n");
  } else {
    std::printf(
        "PushEvent to the last of %d clients, %zu of %d pushes: median %.2f ms, p99 %.2f ms, max "
        "%.2f ms\n",
        kStreams, ms.size(), pushes, ms[ms.size() / 2], ms[size_t(double(ms.size() - 1) * 0.99)],
        ms.back());
  }
  for (int fd : fds) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser args;
  args.addOption({QStringLiteral("seconds"), QStringLiteral("wrk run length"), QStringLiteral("s"),
                  QStringLiteral("5")});
  args.addOption({QStringLiteral("connections"), QStringLiteral("wrk connections"),
                  QStringLiteral("n"), QStringLiteral("50")});
  args.addOption({QStringLiteral("pushes"), QStringLiteral("events to time"), QStringLiteral("n"),
                  QStringLiteral("200")});
  args.process(app);
  const int seconds = args.value(QStringLiteral("seconds")).toInt();
  const int connections = args.value(QStringLiteral("connections")).toInt();

  QTemporaryDir dir;
  const QString root = dir.path() + QLatin1Char('/');
  LiveTables live;
  DeviceTable devices;
  Prepare(root, live, devices);
  SystemSettings settings;
  // Port 0 lets the system pick a free port. ListeningPort then reports the one chosen.
  settings.webPort = 0;
  web::TableLiveSource liveSource(live, devices);
  WebServerSetup ctx;
  ctx.applicationFolder = root;
  ctx.dbPath = root + "Climora.db";
  ctx.live = &liveSource;
  ctx.port = settings.webPort;
  TFormWebServer server(ctx);
  if (!server.IsListening()) {
    std::fprintf(stderr, "%s\n", qPrintable(server.ListenError()));
    return 1;
  }
  const uint16_t port = server.ListeningPort();
  std::printf("web server on port %u, %d devices, %d cores\n", unsigned(port), kDevices,
              int(std::thread::hardware_concurrency()));

  // n is raised before each use, so the first request is reqs[1 % 2 + 1], which is index.html.
  // Requests then alternate with values.cgi, 1:1.
  QFile script(root + "mixed.lua");
  script.open(QIODevice::WriteOnly);
  script.write(
      "local reqs = {}\nlocal n = 0\n"
      "init = function(args)\n"
      "  reqs[1] = wrk.format(\"GET\", \"/values.cgi\")\n"
      "  reqs[2] = wrk.format(\"GET\", \"/index.html\")\nend\n"
      "request = function()\n  n = n + 1\n  return reqs[n % 2 + 1]\nend\n");
  script.close();

  std::printf("wrk -t2 -c%d -d%ds, keep-alive:\n", connections, seconds);
  std::printf("  /values.cgi             %10.0f requests/s\n",
              Wrk(port, QStringLiteral("/values.cgi"), {}, seconds, connections));
  std::printf("  /index.html             %10.0f requests/s\n",
              Wrk(port, QStringLiteral("/index.html"), {}, seconds, connections));
  std::printf("  mixed, one run (1:1)    %10.0f requests/s\n",
              Wrk(port, QStringLiteral("/"), root + "mixed.lua", seconds, connections));

  EventDelay(server, port, args.value(QStringLiteral("pushes")).toInt());
  return 0;
}
