#pragma once
// The HTTP side of the web server on libmicrohttpd: listening, turning requests into the
// handler's answers, and the event streams.
//
// Threads: a fixed pool of server threads, each waiting on its own set of connections (epoll on
// Linux). An event-stream client is a suspended connection that costs no thread, so the 50
// streams and ordinary requests live side by side; the pool size and the connection limit bound
// the threads and memory a flood of clients can take. No one client holds the server for the
// others: one address gets a share of the connections only, and a request must be in by its
// deadline however steadily its bytes trickle (WebserverDeadline.h).
#include <microhttpd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "web/WebserverDeadline.h"
#include "web/WebserverEvents.h"

namespace web {

class WebRequestHandler;
class ApiService;
class ChartStream;
struct Reply;
struct RequestState;

// Descriptors the rest of the process may need beside the web clients, counted against the soft
// open-files limit: standard streams, the toolkit's pipes and event descriptors, the display and
// single-instance sockets (64); the polling thread's device link and name lookup (4); the
// redirect sender (2); mail with its name lookup and CA file (8); MQTT (4); SQLite: six
// connections with database, WAL and shared-memory files (18) and temporary files for sorts and
// compaction (8); a margin (32). The web server's own descriptors come on top (WebOwnReserve).
inline constexpr unsigned kProcessReserve = 64 + 4 + 2 + 8 + 4 + 18 + 8 + 32;
// Chart documents read by streams of their own at once; each holds a database connection
// (database, WAL, shared memory and a temporary sort file).
inline constexpr unsigned kMaxChartStreams = 4;
inline constexpr unsigned kChartStreamFiles = 4;
// Above this many open web connections memory, not descriptors, is the limit that matters.
inline constexpr unsigned kMaxWebConnections = 4096;
// One client address holds at most this many connections: a browser opens six, and a proxy in
// front of many viewers needs the streams' slots and overflow (60) and room for requests.
inline constexpr unsigned kMaxConnectionsPerAddress = 128;

// The web connection cap for a soft open-files limit (-1: the system gives none, 1024): every
// connection may hold its socket and a file being sent, so the cap is half of what the limit
// leaves after the reserve and the server's own 25 (four threads). Soft limit 256 gives 45,
// 1024 gives 429, 4096 gives 1965, 8343 and more 4096.
unsigned ConnectionBudget(long softLimit, unsigned threads);
// The connections one client address may hold under a cap: half of it, at most
// kMaxConnectionsPerAddress, so that no one address can shut the others out.
unsigned AddressBudget(unsigned cap);

struct ServerLimits {
  unsigned threads = 4;
  unsigned connections = 0;              // open connections in all; 0: ConnectionBudget at start
  unsigned connectionsPerAddress = 0;    // from one client address; 0: AddressBudget of the cap
  size_t connectionMemory = 32 * 1024;   // per connection: request line and headers must fit
  size_t maxBody = 1024 * 1024;          // a request body beyond this is refused (413)
  unsigned idleTimeoutSeconds = 10;      // a connection that sends or takes nothing is closed
  unsigned requestDeadlineSeconds = 30;  // a request (line, headers, body) not in by then: closed
  unsigned streamTimeoutSeconds = 30;    // an event stream whose write stays blocked is closed
  unsigned sweepMs = 2000;               // how often idle streams and request deadlines are checked
  size_t chartHeadBytes = 1024 * 1024;   // a chart document up to this goes out whole, with length
};

// Where and how the server listens.
struct ListenSetup {
  uint16_t port = 0;   // 0: a free port
  QString bind;        // an address literal; empty: every IPv4 address
  QByteArray certPem;  // with keyPem: HTTPS only
  QByteArray keyPem;

  bool Secure() const { return !certPem.isEmpty(); }
  bool operator==(const ListenSetup&) const = default;
};

class WebDaemon {
 public:
  WebDaemon(WebRequestHandler& handler, EventClients& clients, ServerLimits limits = {});
  ~WebDaemon();
  WebDaemon(const WebDaemon&) = delete;
  WebDaemon& operator=(const WebDaemon&) = delete;

  // Listens as setup says. On failure returns false and sets error to a sentence for the user.
  bool Start(const ListenSetup& setup, QString* error);
  // Plain HTTP on every IPv4 address at port (0: a free port).
  bool Start(uint16_t port, QString* error) {
    ListenSetup plain;
    plain.port = port;
    return Start(plain, error);
  }
  // Ends every event stream and every connection; no-op when not running.
  void Stop();
  bool IsRunning() const { return daemon_ != nullptr; }
  uint16_t Port() const { return port_; }
  const ListenSetup& Setup() const { return setup_; }  // while running
  // Serving HTTPS; any thread (a request's too: set before the first request is read).
  bool Secure() const { return secure_.load(); }
  unsigned ConnectionCap() const { return cap_; }                 // while running
  unsigned ConnectionsPerAddress() const { return perAddress_; }  // while running
  unsigned OpenConnections() const { return open_.load(); }
  // The API and the sign-in gate of the read documents; null: the server is open and has no
  // API. Set before Start.
  void SetApi(ApiService* api) { api_ = api; }

 private:
  static MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadSize,
                              void** requestState);
  static void OnCompleted(void* cls, MHD_Connection* c, void** requestState,
                          MHD_RequestTerminationCode code);
  static MHD_Result AcceptPolicy(void* cls, const sockaddr* addr, socklen_t addrlen);
  static void OnConnection(void* cls, MHD_Connection* c, void** socketContext,
                           MHD_ConnectionNotificationCode code);
  MHD_Result Answer(MHD_Connection* c, const char* url, const char* method, RequestState& state);
  MHD_Result AnswerStream(MHD_Connection* c, const Reply& r);
  MHD_Result StartChart(MHD_Connection* c, const Reply& r, RequestState& state);
  MHD_Result AnswerChart(MHD_Connection* c, RequestState& state);
  void StopCharts();
  MHD_Result QueueText(MHD_Connection* c, unsigned status, const char* contentType,
                       const QByteArray& body);
  // The API's part of a request (its answer), or nullopt when the request goes on to the
  // documents and files.
  std::optional<MHD_Result> AnswerApi(MHD_Connection* c, const char* url, const char* method,
                                      QByteArray& body);
  void SweepLoop();
  MHD_Daemon* StartDaemon();

  WebRequestHandler& handler_;
  EventClients& clients_;
  ApiService* api_ = nullptr;
  ServerLimits limits_;
  MHD_Daemon* daemon_ = nullptr;
  MHD_socket listenSocket_ = MHD_INVALID_SOCKET;
  uint16_t port_ = 0;
  ListenSetup setup_;  // the certificate and key stay here while the server runs
  std::atomic<bool> secure_{false};
  unsigned cap_ = 0;
  unsigned perAddress_ = 0;
  std::atomic<unsigned> open_{0};
  RequestDeadlines deadlines_;

  std::mutex chartsLock_;
  std::vector<std::shared_ptr<ChartStream>> charts_;
  bool chartsStopped_ = false;  // the server stops: no chart may start (and suspend) any more

  std::thread sweeper_;
  std::mutex sweepLock_;
  std::condition_variable sweepWake_;
  bool sweepStop_ = false;
};

}  // namespace web
