/*
 * Runs a function on the UI thread by queueing it to the context object and blocking the caller on
 * a condition variable until it has run or Shutdown is called.
 */
#include "shell/UiInvoker.h"

#include <QMetaObject>
#include <QThread>
#include <memory>

namespace {
struct Call {
  std::function<void()> fn;
  bool done = false;
  bool cancelled = false;
};
}  // namespace

bool UiInvoker::Run(const std::function<void()>& fn) {
  if (QThread::currentThread() == context_->thread()) {
    fn();
    return true;
  }
  // Shared ownership keeps the call alive for the queued lambda even after Run has returned.
  auto call = std::make_shared<Call>();
  call->fn = fn;
  {
    std::lock_guard<std::mutex> g(m_);
    if (shutdown_) return false;
  }
  QMetaObject::invokeMethod(
      context_,
      [this, call] {
        {
          std::lock_guard<std::mutex> g(m_);
          if (call->cancelled || shutdown_) return;
        }
        call->fn();
        std::lock_guard<std::mutex> g(m_);
        call->done = true;
        cv_.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> lk(m_);
  cv_.wait(lk, [&] { return call->done || shutdown_; });
  // Marked cancelled while the lock is still held, so a lambda that runs later skips fn and its
  // now-dangling captures.
  if (!call->done) {
    call->cancelled = true;
    return false;
  }
  return true;
}

void UiInvoker::Shutdown() {
  std::lock_guard<std::mutex> g(m_);
  shutdown_ = true;
  cv_.notify_all();
}
