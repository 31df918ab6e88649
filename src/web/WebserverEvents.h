#pragma once
// The event stream: one object per open stream, fed by the pushes and read by the HTTP server,
// and EventClients, the 50 slots of the streams that receive events.
//
// An idle stream's connection is suspended in the server, so it costs no thread. A push appends
// the event to each entered stream and resumes its connection; the server then asks the stream
// for its next bytes (each event becomes one chunk) until none is left, and the stream suspends
// itself again. A suspended connection is not watched by the server, so a client that went away
// is noticed by looking at its socket: when a slot is looked for, before a push, and by a sweep
// every few seconds.
#include <microhttpd.h>

#include <QByteArray>
#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace web {

class EventClients;

struct EventStream {
  EventClients* owner = nullptr;
  bool enter = true;             // takes a slot once its start has been sent
  bool closeAfterStart = false;  // one too many: ends once its start has been sent

  std::mutex lock;
  MHD_Connection* connection = nullptr;  // valid until finished
  MHD_socket socket = MHD_INVALID_SOCKET;
  std::deque<QByteArray> pending;  // event texts not yet handed to the server
  qsizetype offset = 0;            // bytes of pending.front() already handed over
  bool suspended = false;
  bool closing = false;   // ends the stream at the next read
  bool finished = false;  // the server has let go of the connection
};

class EventClients {
 public:
  static constexpr int kSlots = 50;
  // Streams held open beside the slots (a 51st client, a posted stream): they get the start and
  // no events. A stream past the slots and these gets its start and is closed at once.
  static constexpr int kOverflow = 10;
  // A client that falls this far behind is dropped instead of growing without limit (at one
  // event per reading interval, a quarter of an hour and more). One whose write stays blocked is
  // closed by the server's stream timeout before that.
  static constexpr size_t kMaxPendingEvents = 100;

  // A new stream for a connection; its first bytes are the start event.
  std::shared_ptr<EventStream> Open(MHD_Connection* connection, bool enter);
  // A response that reads this stream, or null. The response holds the stream until the server
  // releases it.
  MHD_Response* CreateResponse(const std::shared_ptr<EventStream>& stream);

  // UI thread: appends one event text to every entered stream.
  void Push(const QByteArray& eventText);
  // Ends streams whose client has gone.
  void SweepClosed();
  // Before the server stops: every stream ends; new ones end at once until Reopen.
  void CloseAll();
  void Reopen();

  int EnteredCount();
  int OpenCount();

 private:
  static ssize_t Read(void* cls, uint64_t pos, char* buf, size_t max);
  static void Release(void* cls);
  ssize_t ReadFrom(const std::shared_ptr<EventStream>& s, char* buf, size_t max);
  void Enter(const std::shared_ptr<EventStream>& s);
  void Finished(EventStream& s);
  // With s.lock held: true when the stream is done or its client has gone (then it is ended).
  static bool Gone(EventStream& s);
  static void EndLocked(EventStream& s);
  int LiveCountLocked();  // with lock_ held: streams that are open and stay open

  std::mutex lock_;  // the slots and the list of open streams
  std::array<std::shared_ptr<EventStream>, kSlots> slots_;
  std::vector<std::weak_ptr<EventStream>> open_;
  bool stopping_ = false;
};

}  // namespace web
