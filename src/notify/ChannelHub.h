#pragma once
// Sends notifications to the enabled channels, each on a thread of its own so a slow or dead
// server holds up neither the polling pass nor the other channels. A failed message is tried
// again after each back-off step, then given up; the first give-up after success is told once
// as a notice, and so is the first success after failures.
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "notify/Channels.h"

namespace channels {

struct Timing {
  int timeoutMs = 10000;
  std::vector<int> backoffMs{2000, 10000, 30000};  // waits before the retries
};

class ChannelHub {
 public:
  using Notice = std::function<void(const QString& text)>;  // any thread; never a secret
  explicit ChannelHub(Notice notice, Timing timing = {});
  ~ChannelHub();

  void SetSettings(Kind kind, const ChannelSettings& s);
  ChannelSettings Settings(Kind kind) const;
  // Queues m for every enabled channel that carries its event; returns at once.
  void Post(const Message& m);
  // One test message with these settings, now and without retry: "sent" or why not.
  SendResult Test(Kind kind, const ChannelSettings& s) const {
    return TestSend(kind, s, timing_.timeoutMs);
  }
  static SendResult TestSend(Kind kind, const ChannelSettings& s, int timeoutMs);
  bool Idle() const;  // nothing waits or is being sent

 private:
  class Worker;
  mutable std::mutex lock_;
  std::array<ChannelSettings, kKindCount> settings_;
  std::array<std::unique_ptr<Worker>, kKindCount> workers_;
  Timing timing_;
};

}  // namespace channels
