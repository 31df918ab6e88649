#pragma once
// The deadline for receiving a request. The server's idle timeout starts again with every byte,
// so a client sending a byte now and then could hold a connection for ever. Here each
// connection's request (its line, headers and body) is timed from the moment the connection may
// begin it, and a sweep ends the connections whose request is not in by the deadline. The answer
// is not timed: an event stream or a long document going out is never cut by it.
#include <microhttpd.h>

#include <chrono>
#include <list>
#include <mutex>

namespace web {

class RequestDeadlines {
 public:
  using Clock = std::chrono::steady_clock;
  struct Entry;

  // From the server's connection notices. A new connection may begin its first request now;
  // its entry lives until Closed, which the server calls before it closes the socket.
  Entry* Opened(MHD_socket socket);
  void Closed(Entry* e);
  // The whole request is in: no deadline while the answer goes out.
  void Received(Entry* e);
  // The answer has gone out and the connection stays: its next request is timed from now.
  void Restart(Entry* e);
  // Ends the connections whose request has taken longer than deadline; returns how many. The
  // server then sees its client gone and closes the connection as usual.
  int EndOverdue(Clock::duration deadline);

 private:
  std::mutex lock_;
  std::list<Entry> entries_;
};

struct RequestDeadlines::Entry {
  MHD_socket socket = MHD_INVALID_SOCKET;
  Clock::time_point since;
  bool receiving = true;
  bool ended = false;
  std::list<Entry>::iterator self;
};

}  // namespace web
