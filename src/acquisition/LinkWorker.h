#pragma once
// The thread a protocol client runs its link in. The caller writes the command's parameters,
// then the 16-bit Command word (release); the worker wakes on the word, runs the command
// through its handler, stores the result and sets the word back to idle (release); the caller
// wakes on that and reads the result (acquire). Both sides wait on the word itself, so an idle
// worker costs no wake-ups.
#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

class Link;
class LinkAbort;
struct LinkParams;

// The command words every protocol client shares; each adds its own read command.
inline constexpr uint16_t kCommandOpenLink = 256;
inline constexpr uint16_t kCommandCloseLink = 257;

// Runs one command of a protocol client: open and close on the link itself, the client's read
// command through read. A link is closed even after an abort; anything else fails while aborted.
int PerformLinkCommand(uint16_t command, uint16_t readCommand, Link& link, const LinkAbort& abort,
                       const LinkParams& params, const std::function<int(Link&)>& read);

class LinkWorker final : public QThread {
 public:
  static constexpr uint16_t kIdle = 0xFFFF;
  // Runs one command on the worker's link and returns its result.
  using Handler = std::function<int(uint16_t command, Link& link)>;

  // Starts the thread at once.
  LinkWorker(const QString& name, LinkAbort& abort, Handler handler);
  // Aborts a command in progress, terminates the worker and joins it.
  ~LinkWorker() override;

  // Hands one command to the worker and waits for its result. setParams writes the command's
  // parameters; callers are serialised, parameters and command together.
  template <class SetParams>
  int Execute(uint16_t command, SetParams&& setParams) {
    std::lock_guard lock(callers_);
    setParams();
    return Hand(command);
  }
  int Execute(uint16_t command) {
    return Execute(command, [] {});
  }
  uint16_t Command() const { return command_.load(std::memory_order_acquire); }

 protected:
  void run() override;

 private:
  static constexpr uint16_t kTerminate = 0xFFFE;

  int Hand(uint16_t command);  // callers_ held

  LinkAbort& abort_;
  Handler handler_;
  std::atomic<uint16_t> command_{kIdle};
  int result_ = 0;  // written by the worker before the word returns to idle
  std::mutex callers_;
};
