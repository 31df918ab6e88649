#include "acquisition/LinkWorker.h"

#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"
#include "acquisition/LinkParams.h"

namespace {

// Returns the word once it differs from `value`. Both sides block on the word itself: a
// spin here looks cheaper on an idle machine, but on a busy one the spinning thread takes the
// processor from the thread it waits for (or from the peer that must answer the reading), and
// readings then cost several times the transfer.
uint16_t AwaitChange(const std::atomic<uint16_t>& word, uint16_t value) {
  for (;;) {
    word.wait(value, std::memory_order_acquire);
    const uint16_t now = word.load(std::memory_order_acquire);
    if (now != value) return now;
  }
}

}  // namespace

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
  for (uint16_t now = command; now != kIdle;) now = AwaitChange(command_, now);
  return result_;
}

void LinkWorker::run() {
  Link link(abort_);
  for (;;) {
    const uint16_t command = AwaitChange(command_, kIdle);
    if (command == kTerminate) break;
    result_ = handler_(command, link);
    command_.store(kIdle, std::memory_order_release);
    command_.notify_all();
  }
  link.Close();
}

int PerformLinkCommand(uint16_t command, uint16_t readCommand, Link& link, const LinkAbort& abort,
                       const LinkParams& params, const std::function<int(Link&)>& read) {
  if (command == kCommandCloseLink) return link.Close();
  if (abort.IsSet()) return kLinkError;
  if (command == kCommandOpenLink) return link.Open(params);
  if (command == readCommand) return read(link);
  return kLinkError;
}
