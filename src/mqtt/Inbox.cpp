/*
 * Hands data from callers to the publisher thread through a mutex and a Linux eventfd. Each Put
 * merges its data into the pending fields under mu_ and calls Wake, which makes the descriptor
 * readable. Take empties the eventfd counter and hands over everything pending as one batch.
 */
#include "mqtt/Inbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace mqtt {

Inbox::Inbox() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Inbox::~Inbox() {
  if (fd_ >= 0) close(fd_);
}

void Inbox::Wake() {
  // Under mu_: one write per batch of puts, cleared by Take.
  if (woken_) return;
  woken_ = true;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

// A pending state for a known id is overwritten, so only the newest reading per device waits. Once
// kMaxDevices ids are pending, states for new ids are dropped until the next Take.
void Inbox::PutState(const DeviceState& s) {
  std::lock_guard lock(mu_);
  auto it = states_.find(s.id);
  if (it != states_.end())
    it->second = s;
  else if (states_.size() < kMaxDevices)
    states_.emplace(s.id, s);
  Wake();
}

void Inbox::PutDevices(std::vector<DeviceInfo> devices) {
  std::lock_guard lock(mu_);
  devices_ = std::move(devices);
  Wake();
}

void Inbox::PutRecordsHint() {
  std::lock_guard lock(mu_);
  records_ = true;
  Wake();
}

void Inbox::PutStop() {
  std::lock_guard lock(mu_);
  stop_ = true;
  Wake();
}

Inbox::Taken Inbox::Take() {
  Taken t;
  std::lock_guard lock(mu_);
  // With no wake pending there is nothing to hand over. Reading the eventfd resets its counter, so
  // the descriptor stops being readable until the next Wake.
  if (!woken_) return t;
  uint64_t count = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &count, sizeof count);
  woken_ = false;
  t.states.reserve(states_.size());
  for (auto& [id, s] : states_) t.states.push_back(std::move(s));
  states_.clear();
  t.devices = std::move(devices_);
  devices_.reset();
  t.records = records_;
  records_ = false;
  t.stop = stop_;
  return t;
}

}  // namespace mqtt
