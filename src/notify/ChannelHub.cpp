/*
 * Each channel kind gets one Worker that owns a thread and a queue of at most 256 jobs.
 * ChannelHub::Post filters a message by each kind's current settings and hands those settings,
 * together with the message, to that kind's worker. The worker sends each job and retries it after
 * each back-off step. It reports only changes between succeeding and failing, through the notice
 * callback. The settings are guarded by the hub's lock, and each queue by its own worker's lock.
 */
#include "notify/ChannelHub.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace channels {

class ChannelHub::Worker {
 public:
  Worker(Kind kind, Notice notice, Timing timing)
      : kind_(kind), notice_(std::move(notice)), timing_(std::move(timing)) {
    thread_ = std::thread([this] { Run(); });
  }
  // Stopping drops the queued jobs and cuts a back-off wait short, but join still waits for a Send
  // in progress, up to its timeout.
  ~Worker() {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Post(const ChannelSettings& s, const Message& m) {
    {
      std::lock_guard<std::mutex> g(lock_);
      // When 256 jobs are already waiting, the oldest is dropped to make room, so a dead server
      // cannot make the queue grow without bound.
      if (jobs_.size() >= kMaxWaiting) jobs_.pop_front();  // the oldest goes first
      jobs_.push_back({s, m});
    }
    wake_.notify_one();
  }
  bool Idle() const {
    std::lock_guard<std::mutex> g(lock_);
    return jobs_.empty() && !busy_;
  }

 private:
  static constexpr size_t kMaxWaiting = 256;
  struct Job {
    ChannelSettings settings;
    Message message;
  };
  void Run() {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      SendResult res;
      const Request r = BuildRequest(kind_, job.settings, job.message);
      // A job is sent at most backoffMs.size() + 1 times: with the default {2000, 10000, 30000}, a
      // failing job is tried four times, with waits of 2 s, 10 s and 30 s between tries. The lock
      // is released around Send so that Post and Idle are not held up.
      for (size_t attempt = 0;; ++attempt) {
        g.unlock();
        res = Send(kind_, r, timing_.timeoutMs);
        g.lock();
        if (res.ok || stop_ || attempt >= timing_.backoffMs.size()) break;
        wake_.wait_for(g, std::chrono::milliseconds(timing_.backoffMs[attempt]),
                       [this] { return stop_; });
      }
      busy_ = false;
      if (stop_) return;
      Tell(res);
    }
  }
  void Tell(const SendResult& res) {  // lock_ held
    // This returns when nothing changed. failing_ starts as false, so a first success says nothing
    // and a first failure is told. It runs on the worker thread with lock_ held.
    if (res.ok == !failing_) return;
    failing_ = !res.ok;
    const QString name = QLatin1String(KindName(kind_));
    notice_(res.ok ? QStringLiteral("%1 notifications are sent again").arg(name)
                   : QStringLiteral("%1 notifications fail: %2").arg(name, res.message));
  }

  const Kind kind_;
  const Notice notice_;
  const Timing timing_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  bool failing_ = false;
  std::thread thread_;
};

ChannelHub::ChannelHub(Notice notice, Timing timing) : timing_(timing) {
  for (int i = 0; i < kKindCount; ++i)
    workers_[size_t(i)] = std::make_unique<Worker>(Kind(i), notice, timing);
}

ChannelHub::~ChannelHub() = default;

void ChannelHub::SetSettings(Kind kind, const ChannelSettings& s) {
  std::lock_guard<std::mutex> g(lock_);
  settings_[size_t(kind)] = s;
}

ChannelSettings ChannelHub::Settings(Kind kind) const {
  std::lock_guard<std::mutex> g(lock_);
  return settings_[size_t(kind)];
}

void ChannelHub::Post(const Message& m) {
  std::lock_guard<std::mutex> g(lock_);
  for (int i = 0; i < kKindCount; ++i) {
    const ChannelSettings& s = settings_[size_t(i)];
    if (s.enabled && (s.events & m.event) && CheckSettings(Kind(i), s).isEmpty())
      workers_[size_t(i)]->Post(s, m);
  }
}

SendResult ChannelHub::TestSend(Kind kind, const ChannelSettings& s, int timeoutMs) {
  const QString bad = CheckSettings(kind, s);
  if (!bad.isEmpty()) return {false, bad};
  Message m;
  m.event = 0;
  m.text = QStringLiteral("Test message from Climora");
  m.time = QDateTime::currentDateTime();
  return Send(kind, BuildRequest(kind, s, m), timeoutMs);
}

bool ChannelHub::Idle() const {
  for (const auto& w : workers_)
    if (!w->Idle()) return false;
  return true;
}

}  // namespace channels
