/*
 * Keeps the event-stream clients: each stream is a queue of event texts that a callback response
 * drains into its connection, suspending the connection while the queue is empty and resuming it
 * when a push arrives. Open registers a stream with its start text queued; once that start has
 * gone out, ReadFrom puts it in a slot, and Push reaches slotted streams only. open_ holds weak
 * references to every stream for counting, sweeping and CloseAll, while the response's holder
 * keeps each stream alive until Release. Where both locks are held, lock_ is taken before a
 * stream's own lock.
 */
#include "web/WebserverEvents.h"

#include <algorithm>
#include <cstring>

#include "web/WebDocuments.h"
#include "web/WebserverSocket.h"

namespace web {

std::shared_ptr<EventStream> EventClients::Open(MHD_Connection* connection, bool enter) {
  auto s = std::make_shared<EventStream>();
  s->owner = this;
  s->enter = enter;
  s->connection = connection;
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
  if (info) s->socket = info->connect_fd;
  // The start text is queued before the stream is shared, so it is ahead of every event.
  s->pending.push_back(StartEventText());
  std::lock_guard<std::mutex> g(lock_);
  // CloseAll has already run, so the stream's first read ends it.
  if (stopping_) s->closing = true;
  std::erase_if(open_, [](const std::weak_ptr<EventStream>& w) { return w.expired(); });
  // Past kSlots plus kOverflow live streams, a new client still gets its start text and is then
  // closed, never entering a slot.
  if (LiveCountLocked() >= kSlots + kOverflow) {
    s->closeAfterStart = true;
    s->enter = false;
  }
  open_.push_back(s);
  return s;
}

MHD_Response* EventClients::CreateResponse(const std::shared_ptr<EventStream>& stream) {
  // The response owns a heap copy of the shared pointer, so the stream lives until Release; if no
  // response is made, nothing else would free it.
  auto* holder = new std::shared_ptr<EventStream>(stream);
  MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 1024, &EventClients::Read,
                                                      holder, &EventClients::Release);
  if (!r) delete holder;
  return r;
}

ssize_t EventClients::Read(void* cls, uint64_t, char* buf, size_t max) {
  const auto& s = *static_cast<std::shared_ptr<EventStream>*>(cls);
  return s->owner->ReadFrom(s, buf, max);
}

void EventClients::Release(void* cls) {
  auto* holder = static_cast<std::shared_ptr<EventStream>*>(cls);
  (*holder)->owner->Finished(**holder);
  delete holder;
}

ssize_t EventClients::ReadFrom(const std::shared_ptr<EventStream>& stream, char* buf, size_t max) {
  EventStream& s = *stream;
  bool startSent = false;
  size_t n = 0;
  {
    std::lock_guard<std::mutex> g(s.lock);
    // Ending with an error makes the server close the connection.
    if (s.closing) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s.pending.empty() && s.closeAfterStart) return MHD_CONTENT_READER_END_WITH_ERROR;
    if (s.pending.empty()) {
      // Nothing to send: the connection sleeps until a push resumes it. Suspending under the
      // stream's lock keeps every resume after its suspend.
      s.suspended = true;
      MHD_suspend_connection(s.connection);
      return 0;
    }
    const QByteArray& front = s.pending.front();
    // A 3000-byte text read with max 1024 goes out as 1024, 1024 and 952 bytes, and only the third
    // read pops it.
    n = std::min(max, size_t(front.size() - s.offset));
    std::memcpy(buf, front.constData() + s.offset, n);
    s.offset += qsizetype(n);
    if (s.offset == front.size()) {
      s.pending.pop_front();
      s.offset = 0;
      startSent = s.enter;
      s.enter = false;
    }
  }
  // Only now may events reach it: the start is ahead of them in the stream.
  if (startSent) Enter(stream);
  return ssize_t(n);
}

// The caller holds the stream's lock; a suspended connection is resumed so that ReadFrom sees
// closing and ends it.
void EventClients::EndLocked(EventStream& s) {
  s.closing = true;
  if (s.suspended) {
    s.suspended = false;
    MHD_resume_connection(s.connection);  // the next read ends it
  }
}

bool EventClients::Gone(EventStream& s) {
  if (s.finished || s.closing) return true;
  // Only a suspended connection may be looked at: the server is not using its socket.
  if (s.suspended && PeerHasClosed(s.socket)) {
    EndLocked(s);
    return true;
  }
  return false;
}

void EventClients::Enter(const std::shared_ptr<EventStream>& stream) {
  std::lock_guard<std::mutex> g(lock_);
  // The first empty slot, or one whose client is gone, goes to the new stream.
  for (auto& slot : slots_) {
    if (slot) {
      const std::shared_ptr<EventStream> held = slot;  // alive while its lock is held
      std::lock_guard<std::mutex> sg(held->lock);
      if (!Gone(*held)) continue;
    }
    slot = stream;
    return;
  }
  // Every slot holds a live client: this one keeps its start and gets no events.
}

void EventClients::Push(const QByteArray& eventText) {
  std::lock_guard<std::mutex> g(lock_);
  for (auto& slot : slots_) {
    if (!slot) continue;
    const std::shared_ptr<EventStream> s = slot;
    std::lock_guard<std::mutex> sg(s->lock);
    if (Gone(*s)) {
      slot.reset();
      continue;
    }
    // A client kMaxPendingEvents behind is ended, so its queue cannot grow without bound.
    if (s->pending.size() >= kMaxPendingEvents) {
      EndLocked(*s);
      slot.reset();
      continue;
    }
    s->pending.push_back(eventText);
    if (s->suspended) {
      s->suspended = false;
      MHD_resume_connection(s->connection);
    }
  }
}

// Called from Release once the server drops the response; with connection cleared, nothing resumes
// it again, and the stream lock is let go before lock_ to keep the lock order.
void EventClients::Finished(EventStream& s) {
  {
    std::lock_guard<std::mutex> sg(s.lock);
    s.finished = true;
    s.suspended = false;
    s.connection = nullptr;
  }
  std::lock_guard<std::mutex> g(lock_);
  for (auto& slot : slots_)
    if (slot.get() == &s) slot.reset();
}

// Gone ends each suspended stream whose peer has closed, then expired entries are dropped.
void EventClients::SweepClosed() {
  std::lock_guard<std::mutex> g(lock_);
  for (const auto& w : open_) {
    if (const std::shared_ptr<EventStream> s = w.lock()) {
      std::lock_guard<std::mutex> sg(s->lock);
      Gone(*s);
    }
  }
  std::erase_if(open_, [](const std::weak_ptr<EventStream>& w) { return w.expired(); });
}

// stopping_ stays set until Reopen, so streams opened during the stop start out closing.
void EventClients::CloseAll() {
  std::lock_guard<std::mutex> g(lock_);
  stopping_ = true;
  for (const auto& w : open_) {
    if (const std::shared_ptr<EventStream> s = w.lock()) {
      std::lock_guard<std::mutex> sg(s->lock);
      if (!s->finished) EndLocked(*s);
    }
  }
  for (auto& slot : slots_) slot.reset();
}

void EventClients::Reopen() {
  std::lock_guard<std::mutex> g(lock_);
  stopping_ = false;
}

int EventClients::EnteredCount() {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const auto& slot : slots_) {
    if (!slot) continue;
    std::lock_guard<std::mutex> sg(slot->lock);
    if (!slot->finished && !slot->closing) ++n;
  }
  return n;
}

// The caller holds lock_; counting calls Gone, which may itself end streams whose peer has closed.
int EventClients::LiveCountLocked() {
  int n = 0;
  for (const auto& w : open_) {
    if (const std::shared_ptr<EventStream> s = w.lock()) {
      std::lock_guard<std::mutex> sg(s->lock);
      if (!s->closeAfterStart && !Gone(*s)) ++n;
    }
  }
  return n;
}

// Unlike LiveCountLocked, this counts streams set to close after their start and ones already
// closing.
int EventClients::OpenCount() {
  std::lock_guard<std::mutex> g(lock_);
  int n = 0;
  for (const auto& w : open_) {
    if (const std::shared_ptr<EventStream> s = w.lock()) {
      std::lock_guard<std::mutex> sg(s->lock);
      if (!s->finished) ++n;
    }
  }
  return n;
}

}  // namespace web
