#pragma once
// Runs work on the thread a QObject lives in (the service's main thread) from a web request's
// thread, and waits for it within a bound: the request never waits forever on a thread that may
// itself be ending the web server.
#include <QMetaObject>
#include <QObject>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

// True when f ran (or the object went away first) within timeout. Never call it on the owner's
// thread itself.
inline bool RunOnOwnerThread(QObject* owner, std::function<void()> f,
                             std::chrono::milliseconds timeout) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ran = done->get_future();
  QMetaObject::invokeMethod(
      owner,
      [f = std::move(f), done] {
        f();
        done->set_value();
      },
      Qt::QueuedConnection);
  return ran.wait_for(timeout) == std::future_status::ready;
}
