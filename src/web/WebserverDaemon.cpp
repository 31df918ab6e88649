#include "web/WebserverDaemon.h"

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>
#include <new>

#include "web/FileLimit.h"
#include "web/WebChartStream.h"
#include "web/WebserverHandler.h"
#include "web/WebserverSocket.h"

namespace web {

struct RequestState {
  size_t bodyBytes = 0;
  bool keepBody = false;  // an API request: its body is read
  QByteArray body;
  bool answered = false;
  std::shared_ptr<ChartStream> chart;  // a chart document being read
  bool chartQueued = false;
};

unsigned ConnectionBudget(long softLimit, unsigned threads) {
  if (softLimit < 0) return 1024;  // no descriptor limit (Windows)
  // The server's own: the listening socket, an epoll and a wake-up descriptor per thread, and
  // the chart streams' database files.
  const long own = 1 + 2 * long(threads) + long(kMaxChartStreams * kChartStreamFiles);
  const long left = softLimit - long(kProcessReserve) - own;
  return unsigned(std::clamp(left / 2, 8L, long(kMaxWebConnections)));
}

unsigned AddressBudget(unsigned cap) {
  return std::clamp(cap / 2, 1u, kMaxConnectionsPerAddress);
}

namespace {

// Answers that must go out when memory has run out: their texts are not copied.
MHD_Result QueueStatic(MHD_Connection* c, unsigned status, const char* text) {
  MHD_Response* resp = MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text),
                                                       MHD_RESPMEM_PERSISTENT);
  if (!resp) return MHD_NO;
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, "text/html; charset=utf-8");
  const MHD_Result ok = MHD_queue_response(c, status, resp);
  MHD_destroy_response(resp);
  return ok;
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char*, const char* value) {
  static_cast<QStringList*>(cls)->append(value ? QString::fromUtf8(value) : QString());
  return MHD_YES;
}

RequestDeadlines::Entry* DeadlineOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<RequestDeadlines::Entry*>(info->socket_context) : nullptr;
}

bool DeclaresLargeBody(MHD_Connection* c, size_t limit) {
  const char* length =
      MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length) return false;
  bool ok = false;
  const qulonglong n = QByteArray(length).trimmed().toULongLong(&ok);
  return !ok || n > limit;
}

}  // namespace

WebDaemon::WebDaemon(WebRequestHandler& handler, EventClients& clients, ServerLimits limits)
    : handler_(handler), clients_(clients), limits_(limits) {}

WebDaemon::~WebDaemon() {
  Stop();
}

bool WebDaemon::Start(const ListenSetup& setup, QString* error) {
  Stop();
  const QString where = setup.bind.isEmpty()
                            ? QStringLiteral("port %1").arg(setup.port)
                            : QStringLiteral("%1 port %2").arg(setup.bind).arg(setup.port);
  if (setup.Secure() && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
    if (error)
      *error = QStringLiteral(
          "The web server cannot serve HTTPS: this libmicrohttpd is built "
          "without TLS (GnuTLS).");
    return false;
  }
  QString reason;
  listenSocket_ = OpenListenSocket(setup.port, setup.bind, &reason);
  if (listenSocket_ == MHD_INVALID_SOCKET) {
    if (error) *error = QStringLiteral("The web server cannot listen on %1: %2").arg(where, reason);
    return false;
  }
  setup_ = setup;
  port_ = LocalPort(listenSocket_);
  clients_.Reopen();
  cap_ = limits_.connections ? limits_.connections
                             : ConnectionBudget(OpenFileLimit(), limits_.threads);
  perAddress_ = limits_.connectionsPerAddress ? limits_.connectionsPerAddress : AddressBudget(cap_);
  open_ = 0;
  {
    std::lock_guard<std::mutex> g(chartsLock_);
    chartsStopped_ = false;
  }
  secure_ = setup.Secure();
  daemon_ = StartDaemon();
  if (!daemon_) {
    secure_ = false;
    CloseSocket(listenSocket_);
    listenSocket_ = MHD_INVALID_SOCKET;
    port_ = 0;
    setup_ = {};
    if (error)
      *error = setup.Secure()
                   ? QStringLiteral(
                         "The web server cannot start HTTPS on %1: the TLS library "
                         "refused the certificate or its key.")
                         .arg(where)
                   : QStringLiteral("The web server cannot start on port %1.").arg(setup.port);
    return false;
  }
  sweepStop_ = false;
  sweeper_ = std::thread(&WebDaemon::SweepLoop, this);
  return true;
}

MHD_Daemon* WebDaemon::StartDaemon() {
  // HTTPS: TLS 1.2 and 1.3 only, with the certificate and key kept in setup_ while the server
  // runs. Connection limits, request deadlines and event streams work on the TCP connection
  // below TLS, the same as for plain HTTP.
  std::vector<MHD_OptionItem> tls;
  if (setup_.Secure()) {
    tls.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(setup_.certPem.constData())});
    tls.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(setup_.keyPem.constData())});
    tls.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0,
                   const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
  }
  tls.push_back({MHD_OPTION_END, 0, nullptr});
  // The cap is kept here, by the accept policy: past it a new client is accepted and closed at
  // once. The server's own limit is split among its threads, and a thread at its share stops
  // accepting; were every thread there, new clients would wait unanswered in the listen queue.
  // So each thread's share is the whole cap, and ours (reached first) is the one that acts. Up
  // to one connection per thread may pass the cap in a race; the reserve's margin covers it.
  // One client address gets a share of the cap only (the server counts it over all threads), so
  // one machine cannot shut out the others.
  const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME |
                         (setup_.Secure() ? MHD_USE_TLS : 0);
  return MHD_start_daemon(
      flags, 0, &WebDaemon::AcceptPolicy, this, &WebDaemon::OnRequest, this,
      MHD_OPTION_LISTEN_SOCKET, listenSocket_, MHD_OPTION_THREAD_POOL_SIZE, limits_.threads,
      MHD_OPTION_CONNECTION_LIMIT, (cap_ + limits_.threads) * limits_.threads,
      MHD_OPTION_PER_IP_CONNECTION_LIMIT, perAddress_, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits_.connectionMemory, MHD_OPTION_CONNECTION_TIMEOUT, limits_.idleTimeoutSeconds,
      MHD_OPTION_NOTIFY_COMPLETED, &WebDaemon::OnCompleted, this, MHD_OPTION_NOTIFY_CONNECTION,
      &WebDaemon::OnConnection, this, MHD_OPTION_ARRAY, tls.data(), MHD_OPTION_END);
}

void WebDaemon::Stop() {
  if (!daemon_) return;
  {
    std::lock_guard<std::mutex> g(sweepLock_);
    sweepStop_ = true;
  }
  sweepWake_.notify_all();
  sweeper_.join();

  // Every suspended stream must be running again before the server may stop.
  clients_.CloseAll();
  StopCharts();
  const MHD_socket handedBack = MHD_quiesce_daemon(daemon_);
  MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  secure_ = false;
  {
    std::lock_guard<std::mutex> g(chartsLock_);
    for (const auto& chart : charts_) chart->Join();
    charts_.clear();
  }
  // After quiescing, the listening socket is ours to close; otherwise the server closed it.
  if (handedBack != MHD_INVALID_SOCKET) CloseSocket(handedBack);
  listenSocket_ = MHD_INVALID_SOCKET;
  port_ = 0;
  setup_ = {};
}

void WebDaemon::StopCharts() {
  std::lock_guard<std::mutex> g(chartsLock_);
  // A chart request that arrives from now on, until the server has stopped, is refused: its
  // connection would stay suspended while the server stops.
  chartsStopped_ = true;
  for (const auto& chart : charts_) chart->Cancel(false);
}

MHD_Result WebDaemon::AcceptPolicy(void* cls, const sockaddr*, socklen_t) {
  const auto* self = static_cast<WebDaemon*>(cls);
  return self->open_.load() < self->cap_ ? MHD_YES : MHD_NO;
}

void WebDaemon::OnConnection(void* cls, MHD_Connection* c, void** socketContext,
                             MHD_ConnectionNotificationCode code) {
  auto* self = static_cast<WebDaemon*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    ++self->open_;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info) *socketContext = self->deadlines_.Opened(info->connect_fd);
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    // Before the server closes the socket: the sweep never ends a descriptor taken again.
    self->deadlines_.Closed(static_cast<RequestDeadlines::Entry*>(*socketContext));
    *socketContext = nullptr;
    --self->open_;
  }
}

void WebDaemon::SweepLoop() {
  std::unique_lock<std::mutex> lk(sweepLock_);
  while (!sweepStop_) {
    sweepWake_.wait_for(lk, std::chrono::milliseconds(limits_.sweepMs));
    if (sweepStop_) break;
    lk.unlock();
    clients_.SweepClosed();
    if (limits_.requestDeadlineSeconds)
      deadlines_.EndOverdue(std::chrono::seconds(limits_.requestDeadlineSeconds));
    lk.lock();
  }
}

MHD_Result WebDaemon::OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                                const char*, const char* uploadData, size_t* uploadSize,
                                void** requestState) {
  auto* self = static_cast<WebDaemon*>(cls);
  auto* state = static_cast<RequestState*>(*requestState);
  if (!state) {
    // Headers are in; the answer follows once the body (if any) has been read.
    state = new RequestState;
    *requestState = state;
    state->keepBody = self->api_ && std::strncmp(url, "/api/", 5) == 0;
    if (DeclaresLargeBody(c, self->limits_.maxBody)) {
      self->deadlines_.Received(DeadlineOf(c));
      state->answered = true;
      return self->QueueText(c, MHD_HTTP_CONTENT_TOO_LARGE, "text/html", "413 Payload Too Large");
    }
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    state->bodyBytes += *uploadSize;
    if (state->keepBody && state->bodyBytes <= self->limits_.maxBody)
      state->body.append(uploadData, qsizetype(*uploadSize));
    *uploadSize = 0;  // only an API request's body is read
    // A body without a declared length that grows too long: no answer can be queued while it
    // is still coming, so the connection is closed.
    return state->bodyBytes > self->limits_.maxBody ? MHD_NO : MHD_YES;
  }
  self->deadlines_.Received(DeadlineOf(c));  // the request is in; its answer is not timed
  try {
    if (state->answered)
      return state->chart && !state->chartQueued ? self->AnswerChart(c, *state) : MHD_YES;
    state->answered = true;
    return self->Answer(c, url, method, *state);
  } catch (const std::bad_alloc&) {
    // Out of memory: an answer that needs none, and the server goes on.
    return QueueStatic(c, MHD_HTTP_SERVICE_UNAVAILABLE, "503 Service Unavailable");
  } catch (const std::exception&) {
    // Nothing may unwind into the server's C code; the text names no internals.
    return self->QueueText(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "text/html; charset=utf-8",
                           "500 Internal Server Error");
  }
}

void WebDaemon::OnCompleted(void* cls, MHD_Connection* c, void** requestState,
                            MHD_RequestTerminationCode code) {
  // An answer sent whole: the connection may go on with its next request, timed from now.
  if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK)
    static_cast<WebDaemon*>(cls)->deadlines_.Restart(DeadlineOf(c));
  auto* state = static_cast<RequestState*>(*requestState);
  if (state && state->chart) state->chart->Cancel(true);
  delete state;
  *requestState = nullptr;
}

MHD_Result WebDaemon::Answer(MHD_Connection* c, const char* url, const char* method,
                             RequestState& state) {
  if (api_)
    if (const std::optional<MHD_Result> answered = AnswerApi(c, url, method, state.body))
      return *answered;
  QStringList args;
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, &CollectArgument, &args);
  const QString path = QString::fromUtf8(url);
  Reply r = handler_.Handle(QByteArray(method), path, args);

  if (r.eventStream) return AnswerStream(c, r);
  if (r.chart) return StartChart(c, r, state);

  if (!r.filePath.isEmpty()) {
    uint64_t size = 0;
    const int fd = OpenRegularFile(r.filePath, &size);
    MHD_Response* resp = fd >= 0 ? MHD_create_response_from_fd64(size, fd) : nullptr;
    if (resp) {
      MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.constData());
      const MHD_Result ok = MHD_queue_response(c, unsigned(r.status), resp);
      MHD_destroy_response(resp);
      return ok;
    }
    if (fd >= 0) CloseFile(fd);
    r = handler_.FileNotFound(path);
  }
  return QueueText(c, unsigned(r.status), r.contentType.constData(), r.body);
}

MHD_Result WebDaemon::AnswerStream(MHD_Connection* c, const Reply& r) {
  MHD_Response* resp = clients_.CreateResponse(clients_.Open(c, r.enterEventClient));
  if (!resp) return MHD_NO;
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.contentType.constData());
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  // The server frames every event as one chunk of its own.
  MHD_add_response_header(resp, MHD_HTTP_HEADER_TRANSFER_ENCODING, "chunked");
  MHD_set_response_options(resp, MHD_RF_SEND_KEEP_ALIVE_HEADER, MHD_RO_END);
  // An idle stream is suspended and never times out; one whose client stopped reading (its
  // write blocked this long) is closed.
  MHD_set_connection_option(c, MHD_CONNECTION_OPTION_TIMEOUT, limits_.streamTimeoutSeconds);
  const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
  MHD_destroy_response(resp);
  return ok;
}

MHD_Result WebDaemon::StartChart(MHD_Connection* c, const Reply& r, RequestState& state) {
  {
    std::lock_guard<std::mutex> g(chartsLock_);
    std::erase_if(charts_, [](const std::shared_ptr<ChartStream>& s) {
      if (!s->Finished()) return false;
      s->Join();
      return true;
    });
    if (!chartsStopped_ && charts_.size() < kMaxChartStreams) {
      auto chart =
          std::make_shared<ChartStream>(handler_.DbPath(), *r.chart, limits_.chartHeadBytes);
      try {
        chart->Start(c);  // the connection sleeps until the document's kind is known
      } catch (const std::system_error&) {
        chart.reset();  // no thread to be had
      }
      if (chart) {
        charts_.push_back(chart);
        state.chart = std::move(chart);
        return MHD_YES;
      }
    }
  }
  // Every chart reader is busy, or the server stops: a prompt refusal the client may retry.
  return QueueText(c, MHD_HTTP_SERVICE_UNAVAILABLE, "text/html; charset=utf-8",
                   "503 Service Unavailable");
}

MHD_Result WebDaemon::AnswerChart(MHD_Connection* c, RequestState& state) {
  ChartStream& chart = *state.chart;
  const ChartStream::Phase phase = chart.CurrentPhase();
  if (phase == ChartStream::Phase::kReading) return MHD_YES;  // not decided yet
  // The server stops: the connection ends without an answer that would pass for an empty range.
  if (phase == ChartStream::Phase::kCancelled) return MHD_NO;
  state.chartQueued = true;
  static const char* const kType = "text/html; charset=utf-8";
  if (phase == ChartStream::Phase::kWhole)
    return QueueText(c, MHD_HTTP_OK, kType, chart.TakeWhole());
  if (phase == ChartStream::Phase::kFailed) return QueueText(c, MHD_HTTP_OK, kType, {});
  MHD_Response* resp = ChartStream::CreateResponse(state.chart);
  if (!resp) return MHD_NO;
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, kType);
  const MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
  MHD_destroy_response(resp);
  return ok;
}

MHD_Result WebDaemon::QueueText(MHD_Connection* c, unsigned status, const char* contentType,
                                const QByteArray& body) {
  MHD_Response* resp = MHD_create_response_from_buffer(
      size_t(body.size()), const_cast<char*>(body.constData()), MHD_RESPMEM_MUST_COPY);
  if (!resp) return MHD_NO;
  if (contentType && *contentType)
    MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, contentType);
  const MHD_Result ok = MHD_queue_response(c, status, resp);
  MHD_destroy_response(resp);
  return ok;
}

}  // namespace web
