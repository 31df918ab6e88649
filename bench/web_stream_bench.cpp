// Web server memory under a long chart document: fills a database with N records of 50 devices
// (default 5 million), starts the server, and sends "/chart_data.cgi" for the whole range and
// every device to one client while another asks for "/values.cgi" on fresh connections every
// 20 ms. Prints the process's idle RSS, its peak RSS while sending, and the live values' latency.
// The reference, measured in the same run, is the same document built whole in memory (as every
// document was before streaming). Asserts nothing.
//
//   web_stream_bench [--rows N] [--no-reference]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/FileLimit.h"
#include "web/LiveSource.h"
#include "web/WebDocuments.h"
#include "web/Webserver.h"

namespace {

using Clock = std::chrono::steady_clock;
// The fill statement spells out 50 in its SQL (i % 50, i / 50). kDevices and that statement have
// to change together.
constexpr int kDevices = 50;

// Returns the resident set size in kB, or 0 when the file is unreadable or has no VmRSS line. For
// "VmRSS:   12345 kB", mid(6) drops the label, and the first field after trimming gives 12345.
long RssKb() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// Records of kDevices devices every 30 s from 2024-01-01, written in one statement.
void Fill(const QString& path, long long rows) {
  {
    // The inner scope closes this connection before sqlite3 opens the same file directly.
    storage::Connection c(QStringLiteral("fill"), path);
    storage::SetUpSchema(c);
    storage::Transaction tx(c);
    for (int i = 1; i <= kDevices; ++i) {
      storage::Statement st(c,
                            "insert into sensor ( id, name, units, displaying_format, register, "
                            "serial_port, ip_address, tcp_port, unit_id ) values ( :Pid, :Pn, "
                            "'%RH', '0.0', :Pr, 'No use', '127.0.0.1', '502', '1' );");
      // The parameters are named, so binding them in a different order from the SQL is fine.
      st.BindInt("Pid", i)
          .BindText("Pr", QString::number(i))
          .BindText("Pn", QStringLiteral("Device %1").arg(i, 2, 10, QLatin1Char('0')));
      st.Execute();
    }
    tx.Commit();
    c.Exec("drop index if exists measured_data_dt;");  // built after the rows, faster
  }
  // The bulk insert runs on a raw sqlite3 handle with synchronous off, so the millions of rows are
  // written without waiting on each sync.
  sqlite3* db = nullptr;
  sqlite3_open(path.toUtf8().constData(), &db);
  sqlite3_exec(db, "pragma synchronous = off;", nullptr, nullptr, nullptr);
  // The recursive CTE counts i from 0 to rows − 1. Row i gets sensor i % 50 + 1, time (i / 50) ×
  // 30 s after the start and value (i % 997) / 10, so each 50 rows share one time. For i = 123
  // this gives sensor 24, 60 s and 12.3.
  const std::string sql =
      "with recursive n(i) as ( select 0 union all select i + 1 from n where i < " +
      std::to_string(rows - 1) +
      " ) insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) select "
      "i % 50 + 1, strftime('%Y-%m-%d %H:%M:%S.000', '2024-01-01', '+' || ( i / 50 * 30 ) || "
      "' seconds'), ( i % 997 ) / 10.0, 0, 0 from n;";
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    std::fprintf(stderr, "fill: %s\n", sqlite3_errmsg(db));
  sqlite3_close(db);
  storage::Connection c(QStringLiteral("index"), path);
  storage::SetUpSchema(c);  // the speed index on dt
}

// On failure the socket is closed and -1 is returned, so callers only check the sign.
int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One whole answer on a fresh connection; returns its byte count, -1 on failure.
long long FetchAll(uint16_t port, const std::string& target, bool untilClose) {
  // A failed connect returns -1 before anything is sent.
  const int fd = Connect(port);
  if (fd < 0) return -1;
  // With untilClose, the server is asked to close and reading runs to end of stream. Otherwise
  // reading stops once the header and the Content-Length body are in.
  const std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\n" +
                          (untilClose ? "Connection: close\r\n" : "") + "\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> buf(256 * 1024);
  std::string head;
  long long total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n <= 0) break;
    total += n;
    // Only the keep-alive path keeps bytes. The large chart document is counted but never stored,
    // so the client adds little to the RSS being measured.
    if (!untilClose) {
      head.append(buf.data(), size_t(n));
      const size_t end = head.find("\r\n\r\n");
      const size_t cl = head.find("Content-Length: ");
      // The body starts at end + 4, and 16 is the length of "Content-Length: ". With a 100-byte
      // header block and Content-Length 50, the loop stops at 154 buffered bytes. total includes
      // the header bytes.
      if (end != std::string::npos && cl != std::string::npos &&
          head.size() >= end + 4 + std::stoul(head.substr(cl + 16)))
        break;
    }
  }
  ::close(fd);
  return total;
}

}  // namespace

// Fills the database, starts the server, measures idle RSS, then samples RSS every 5 ms and asks
// for values every 20 ms while one client fetches the whole chart. After that it can build the
// same document in memory for comparison.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCommandLineParser p;
  p.addOption({"rows", "records to send", "n", "5000000"});
  p.addOption({"no-reference", "skip the in-memory reference"});
  p.process(app);
  const long long rows = p.value("rows").toLongLong();
  web::RaiseOpenFileLimit();

  QTemporaryDir dir;
  const QString root = dir.path() + QLatin1Char('/');
  const auto t0 = Clock::now();
  Fill(root + "Climora.db", rows);
  std::printf("filled %lld records in %.1f s\n", rows,
              std::chrono::duration<double>(Clock::now() - t0).count());

  LiveTables live;
  DeviceTable devices;
  devices.Assign(std::vector<DeviceRecord>(kDevices));
  web::TableLiveSource source(live, devices);
  WebServerSetup setup{root, root + "Climora.db", &source, 0};
  TFormWebServer server(setup);
  const uint16_t port = server.ListeningPort();
  // One warm-up answer before the idle reading counts memory allocated on first use as idle rather
  // than as chart peak.
  FetchAll(port, "/values.cgi", false);
  const long idle = RssKb();

  std::atomic<bool> done{false};
  // peak starts at idle and only ever grows, so the printed delta is never negative.
  std::atomic<long> peak{idle};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), RssKb());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<double> latencies;
  // Only this thread writes latencies. The main thread reads them after the join.
  std::thread values([&] {
    while (!done) {
      const auto s = Clock::now();
      if (FetchAll(port, "/values.cgi", false) > 0)
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - s).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::string ids;
  for (int i = 1; i <= kDevices; ++i) {
    if (i > 1) ids += ',';
    ids += std::to_string(i);
  }
  // c lists every device id, "1,2,…,50". a and b are the same wide range that the reference below
  // uses.
  const std::string target = "/chart_data.cgi?a=2020-01-01&b=2030-01-01&c=" + ids;
  const auto s0 = Clock::now();
  // Reading to end of stream means the byte count does not depend on a Content-Length header.
  const long long bytes = FetchAll(port, target, true);
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - s0).count();
  // Both helper threads see done at their next loop check. Each finishes its current sleep or
  // request first.
  done = true;
  sampler.join();
  values.join();

  std::sort(latencies.begin(), latencies.end());
  const double maxMs = latencies.empty() ? 0 : latencies.back();
  // Same truncating p99 index as elsewhere. With 1000 answers, 999 × 0.99 = 989.01 gives index
  // 989.
  const double p99 = latencies.empty() ? 0 : latencies[size_t(double(latencies.size() - 1) * 0.99)];
  std::printf("chart document: %lld bytes on the wire in %.1f s\n", bytes, sendSeconds);
  std::printf("idle RSS %.1f MB, peak RSS %.1f MB, peak delta %.1f MB (goal < 100 MB)\n",
              idle / 1024.0, peak / 1024.0, (peak - idle) / 1024.0);
  std::printf("/values.cgi during the send: %zu answers, max %.1f ms, p99 %.1f ms (goal < 50 ms)\n",
              latencies.size(), maxMs, p99);

  if (!p.isSet("no-reference")) {
    // The same document built whole, as before: its size in memory is the floor of that way.
    const long before = RssKb();
    std::atomic<bool> stop{false};
    std::atomic<long> refPeak{before};
    std::thread refSampler([&] {
      while (!stop) {
        refPeak = std::max(refPeak.load(), RssKb());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    storage::Connection db(QStringLiteral("reference"), root + "Climora.db");
    std::vector<long long> all;
    for (int i = 1; i <= kDevices; ++i) all.push_back(i);
    const QByteArray doc =
        web::ChartDocument(db, "2020-01-01 00:00:00.000", "2030-01-01 00:00:00.000", all);
    stop = true;
    refSampler.join();
    // Ratio example: a 20 MB streamed delta against a 400 MB whole-document delta prints 0.050. A
    // reference delta of zero or less prints 0.
    const double refDelta = (refPeak - before) / 1024.0;
    std::printf("reference, built whole: %lld bytes, peak delta %.1f MB; streamed/whole %.3f\n",
                (long long)doc.size(), refDelta,
                refDelta > 0 ? (peak - idle) / 1024.0 / refDelta : 0.0);
  }
  return 0;
}
