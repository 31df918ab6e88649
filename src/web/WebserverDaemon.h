#pragma once
// The HTTP side of the web server on libmicrohttpd: listening, turning requests into the
// handler's answers, and the event streams.
//
// Threads: a fixed pool of server threads, each waiting on its own set of connections (epoll on
// Linux). An event-stream client is a suspended connection that costs no thread, so the 50
// streams and ordinary requests live side by side; the pool size and the connection limit bound
// the threads and memory a flood of clients can take.
#include <microhttpd.h>

#include <QString>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "web/WebserverEvents.h"

namespace web {

class WebRequestHandler;

struct ServerLimits {
  unsigned threads = 4;
  unsigned connections = 1024;          // open connections in all, event streams included
  size_t connectionMemory = 32 * 1024;  // per connection: request line and headers must fit
  size_t maxBody = 1024 * 1024;         // a request body beyond this is refused (413)
  unsigned idleTimeoutSeconds = 120;    // an idle keep-alive connection is closed after this
  unsigned sweepMs = 2000;              // how often idle event streams are checked for clients gone
};

class WebDaemon {
 public:
  WebDaemon(WebRequestHandler& handler, EventClients& clients, ServerLimits limits = {});
  ~WebDaemon();
  WebDaemon(const WebDaemon&) = delete;
  WebDaemon& operator=(const WebDaemon&) = delete;

  // Listens on every IPv4 address at port (0: a free port). On failure returns false and sets
  // error to a sentence for the user.
  bool Start(uint16_t port, QString* error);
  // Ends every event stream and every connection; no-op when not running.
  void Stop();
  bool IsRunning() const { return daemon_ != nullptr; }
  uint16_t Port() const { return port_; }

 private:
  static MHD_Result OnRequest(void* cls, MHD_Connection* c, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadSize,
                              void** requestState);
  static void OnCompleted(void* cls, MHD_Connection* c, void** requestState,
                          MHD_RequestTerminationCode code);
  MHD_Result Answer(MHD_Connection* c, const char* url, const char* method);
  MHD_Result QueueText(MHD_Connection* c, unsigned status, const char* contentType,
                       const QByteArray& body);
  void SweepLoop();

  WebRequestHandler& handler_;
  EventClients& clients_;
  ServerLimits limits_;
  MHD_Daemon* daemon_ = nullptr;
  MHD_socket listenSocket_ = MHD_INVALID_SOCKET;
  uint16_t port_ = 0;

  std::thread sweeper_;
  std::mutex sweepLock_;
  std::condition_variable sweepWake_;
  bool sweepStop_ = false;
};

}  // namespace web
