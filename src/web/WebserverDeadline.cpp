#include "web/WebserverDeadline.h"

#include "web/WebserverSocket.h"

namespace web {

RequestDeadlines::Entry* RequestDeadlines::Opened(MHD_socket socket) {
  std::lock_guard<std::mutex> g(lock_);
  Entry& e = entries_.emplace_front();
  e.socket = socket;
  e.since = Clock::now();
  e.self = entries_.begin();
  return &e;
}

void RequestDeadlines::Closed(Entry* e) {
  if (!e) return;
  std::lock_guard<std::mutex> g(lock_);
  entries_.erase(e->self);
}

void RequestDeadlines::Received(Entry* e) {
  if (!e) return;
  std::lock_guard<std::mutex> g(lock_);
  e->receiving = false;
}

void RequestDeadlines::Restart(Entry* e) {
  if (!e) return;
  std::lock_guard<std::mutex> g(lock_);
  e->receiving = true;
  e->since = Clock::now();
}

int RequestDeadlines::EndOverdue(Clock::duration deadline) {
  const Clock::time_point now = Clock::now();
  int ended = 0;
  // Under the lock the socket is still the connection's own: the server closes it only after
  // Closed, which waits for the lock.
  std::lock_guard<std::mutex> g(lock_);
  for (Entry& e : entries_) {
    if (!e.receiving || e.ended || now - e.since <= deadline) continue;
    ShutdownSocket(e.socket);
    e.ended = true;
    ++ended;
  }
  return ended;
}

}  // namespace web
