#pragma once
// Runs work on the thread a QObject lives in (the service's main thread) from a web request's
// thread, and waits for it within a bound: the request never waits forever on a thread that may
// itself be ending the web server.
#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

// True when f ran (or the object went away first) within timeout. The wait also ends as soon
// as giveUp is set (the owner is ending and will not run f). Never call it on the owner's
// thread itself.
inline bool RunOnOwnerThread(QObject* owner, std::function<void()> f,
                             std::chrono::milliseconds timeout, const std::atomic<bool>& giveUp) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  QMetaObject::invokeMethod(
      owner,
      [f = std::move(f), done] {
        f();
        done->set_value();
      },
      Qt::QueuedConnection);
  constexpr std::chrono::milliseconds kSlice{20};
  for (auto waited = std::chrono::milliseconds(0); waited < timeout; waited += kSlice) {
    if (ran.wait_for(kSlice) == std::future_status::ready) return true;
    if (giveUp.load(std::memory_order_acquire)) return false;
  }
  return false;
}
