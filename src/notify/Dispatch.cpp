/*
 * Turns the lines pending after a polling pass into e-mail batches and sends them on a worker
 * thread. BuildDispatch chooses the mails from the settings and empties the pending list. Submit
 * queues a batch under lock_, and Run takes batches one at a time, sets busy_ while MailSender
 * sends, then emits BatchFinished. The destructor sets stop_, drops waiting jobs and aborts the
 * sender before joining.
 */
#include "notify/Dispatch.h"

#include <curl/curl.h>

std::optional<MailBatch> BuildDispatch(
    const NotificationSettings& settings, QStringList& pending,
    const std::function<std::vector<QStringList>()>& evaluateConditions) {
  // Returning before pending.clear() keeps the lines for the next dispatch.
  if (!settings.SendingEnabled() || pending.isEmpty()) return std::nullopt;
  MailBatch batch;
  if (!settings.SendImmediately()) {
    batch.mails = evaluateConditions();  // the pending lines only started the evaluation
  } else if (settings.EmailPerEvent()) {
    for (const QString& line : pending) batch.mails.push_back({line});
  } else {
    batch.mails.push_back(pending);
  }
  pending.clear();
  return batch;
}

MailDispatcher::MailDispatcher(QObject* parent) : QObject(parent) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  thread_ = std::thread([this] { Run(); });
}

MailDispatcher::~MailDispatcher() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // Abort ends a send in progress, so join does not wait out the transfer's timeouts.
  sender_.Abort();
  thread_.join();
  curl_global_cleanup();
}

bool MailDispatcher::Submit(const MailAccount& account, MailBatch batch) {
  {
    std::lock_guard<std::mutex> g(lock_);
    if (jobs_.size() >= kMaxWaiting) return false;
    jobs_.push_back({account, std::move(batch)});
  }
  wake_.notify_one();
  return true;
}

bool MailDispatcher::Idle() const {
  std::lock_guard<std::mutex> g(lock_);
  return jobs_.empty() && !busy_;
}

void MailDispatcher::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> g(lock_);
      // The predicate covers spurious wakeups; stop_ is checked first, and the destructor has
      // already cleared the queue by then.
      wake_.wait(g, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
    }
    const QString err = sender_.SendBatch(job.account, job.batch.mails);
    {
      std::lock_guard<std::mutex> g(lock_);
      busy_ = false;
      // Once stop_ is set, no signal is emitted, because the object is being destroyed.
      if (stop_) return;
    }
    emit BatchFinished(err.isEmpty(), err);
  }
}
