/*
 * Runs a Worker on a Qt thread of its own. Enqueue adds to a bounded queue under m_, and Kick
 * posts Next to that thread. While running_ is set, the Worker takes one record at a time: it
 * connects, writes the frame, disconnects, then counts the outcome in Finish and posts Next again.
 * SetRunning(false) stops taking records without clearing the queue. Shutdown posts Stop and quit
 * and waits for the thread.
 */
#include "acquisition/RedirSender.h"

#include <QTcpSocket>
#include <QTimer>

#include "acquisition/RedirFrame.h"

// Lives in the sender's thread; one record at a time: connect, write the frame, disconnect.
class RedirSender::Worker : public QObject {
 public:
  Worker(RedirSender& owner, int timeoutMs) : owner_(owner), socket_(this), deadline_(this) {
    deadline_.setSingleShot(true);
    deadline_.setInterval(timeoutMs);
    // A single deadline covers connecting and writing; when it expires the send counts as failed.
    connect(&deadline_, &QTimer::timeout, this, [this] { Finish(false); });
    connect(&socket_, &QTcpSocket::connected, this, [this] {
      connected_ = true;
      socket_.write(frame_);
      // disconnectFromHost closes only after pending bytes are written, so the disconnected signal
      // marks the end of the write.
      socket_.disconnectFromHost();  // closes once the frame is written
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] { Finish(Delivered()); });
    connect(&socket_, &QTcpSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError) { Finish(Delivered()); });
  }

  void Next() {
    // Several Kicks can post several Next calls; busy_ keeps a second record from starting
    // mid-send.
    if (busy_) return;
    TRedirParams p;
    if (!owner_.TakeNext(p)) return;
    busy_ = true;
    connected_ = false;
    frame_ = BuildRedirectFrame(p.Text);
    deadline_.start();
    // A port outside 0 to 65535 becomes 0.
    socket_.connectToHost(p.Host, quint16(p.Port < 0 || p.Port > 65535 ? 0 : p.Port));
  }

  void Stop() {
    busy_ = false;
    deadline_.stop();
    socket_.abort();
  }

 private:
  bool Delivered() const { return connected_ && socket_.bytesToWrite() == 0; }

  void Finish(bool ok) {
    if (!busy_) return;
    busy_ = false;  // before abort(): it may report the disconnect at once
    deadline_.stop();
    if (socket_.state() != QAbstractSocket::UnconnectedState) socket_.abort();
    owner_.Count(ok);
    // Queued, so the next record starts after the current socket signal handling returns rather
    // than inside it.
    QMetaObject::invokeMethod(
        this, [this] { Next(); }, Qt::QueuedConnection);
  }

  RedirSender& owner_;
  QTcpSocket socket_;
  QTimer deadline_;
  QByteArray frame_;
  bool busy_ = false;
  bool connected_ = false;
};

RedirSender::RedirSender() : RedirSender(Options{}) {}

RedirSender::RedirSender(Options options) : options_(options) {
  // The worker is created without a parent so it can move to the thread; the destructor deletes it
  // after Shutdown.
  worker_ = new Worker(*this, options_.connectTimeoutMs);
  worker_->moveToThread(&thread_);
  thread_.setObjectName(QStringLiteral("RedirSend"));
  thread_.start();
}

RedirSender::~RedirSender() {
  Shutdown();
  delete worker_;
}

void RedirSender::Shutdown() {
  // Join and then the destructor both call Shutdown; once the thread has stopped, the second call
  // does nothing.
  if (!thread_.isRunning()) return;
  Worker* w = worker_;
  QMetaObject::invokeMethod(
      w,
      [w] {
        w->Stop();
        QThread::currentThread()->quit();
      },
      Qt::QueuedConnection);
  thread_.wait();
}

void RedirSender::Enqueue(const TRedirParams& p) {
  {
    std::lock_guard<std::mutex> g(m_);
    // A maxQueued of 0 leaves the queue unbounded; otherwise the oldest record is dropped and
    // counted.
    if (options_.maxQueued > 0 && queue_.size() >= options_.maxQueued) {
      queue_.pop_front();
      ++counters_.dropped;
    }
    queue_.push_back(p);
  }
  Kick();
}

void RedirSender::SetRunning(bool running) {
  running_.store(running);
  if (running) Kick();
}

void RedirSender::Kick() {
  Worker* w = worker_;
  QMetaObject::invokeMethod(
      w, [w] { w->Next(); }, Qt::QueuedConnection);
}

bool RedirSender::TakeNext(TRedirParams& out) {
  // While stopped, records stay queued until SetRunning(true) kicks the worker again.
  if (!running_.load()) return false;
  std::lock_guard<std::mutex> g(m_);
  if (queue_.empty()) return false;
  out = std::move(queue_.front());
  queue_.pop_front();
  return true;
}

void RedirSender::Count(bool ok) {
  std::lock_guard<std::mutex> g(m_);
  ++(ok ? counters_.sent : counters_.failed);
}

RedirSender::Counters RedirSender::Totals() const {
  std::lock_guard<std::mutex> g(m_);
  return counters_;
}

size_t RedirSender::Queued() const {
  std::lock_guard<std::mutex> g(m_);
  return queue_.size();
}
