#include "acquisition/LinkWorker.h"

#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"

LinkWorker::LinkWorker(const QString& name, LinkAbort& abort, Handler handler)
    : abort_(abort), handler_(std::move(handler)) {
  setObjectName(name);  // the thread's name for debugging
  start();
}

LinkWorker::~LinkWorker() {
  abort_.Trigger();
  {
    std::lock_guard lock(callers_);
    command_.store(kTerminate, std::memory_order_release);
    command_.notify_all();
  }
  wait();
}

int LinkWorker::Hand(uint16_t command) {
  command_.store(command, std::memory_order_release);
  command_.notify_all();
  for (uint16_t now; (now = command_.load(std::memory_order_acquire)) != kIdle;)
    command_.wait(now, std::memory_order_acquire);
  return result_;
}

void LinkWorker::run() {
  Link link(abort_);
  for (;;) {
    command_.wait(kIdle, std::memory_order_acquire);
    const uint16_t command = command_.load(std::memory_order_acquire);
    if (command == kIdle) continue;
    if (command == kTerminate) break;
    result_ = handler_(command, link);
    command_.store(kIdle, std::memory_order_release);
    command_.notify_all();
  }
  link.Close();
}
