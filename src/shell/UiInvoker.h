#pragma once
// Runs a function on the UI thread and waits for it: the synchronous hand-over of the worker
// threads. Shutdown() releases every waiting thread (their calls then report false), so closing
// the window never deadlocks on a thread blocked in a hand-over.
#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>

class UiInvoker {
 public:
  explicit UiInvoker(QObject* uiContext) : context_(uiContext) {}
  // Must not be called on the UI thread itself; runs fn there directly if it is.
  bool Run(const std::function<void()>& fn);
  void Shutdown();

 private:
  QObject* context_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  bool shutdown_ = false;
};
