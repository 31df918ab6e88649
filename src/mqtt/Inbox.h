#pragma once
// What callers hand to the publisher's thread: the latest state per device (a bounded map),
// a new device list, a hint that records were stored, and the stop request. Callers never
// wait for more than a short lock; the thread sleeps on the wake descriptor.
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "mqtt/MqttDocuments.h"

namespace mqtt {

class Inbox {
 public:
  static constexpr size_t kMaxDevices = 1024;

  Inbox();
  ~Inbox();
  Inbox(const Inbox&) = delete;
  Inbox& operator=(const Inbox&) = delete;

  void PutState(const DeviceState& s);
  void PutDevices(std::vector<DeviceInfo> devices);
  void PutRecordsHint();
  void PutStop();

  struct Taken {
    std::vector<DeviceState> states;
    std::optional<std::vector<DeviceInfo>> devices;
    bool records = false;
    bool stop = false;
  };
  Taken Take();
  int WakeFd() const { return fd_; }  // readable while something waits to be taken

 private:
  void Wake();

  std::mutex mu_;
  std::map<int, DeviceState> states_;
  std::optional<std::vector<DeviceInfo>> devices_;
  bool records_ = false;
  bool stop_ = false;
  bool woken_ = false;
  int fd_ = -1;
};

}  // namespace mqtt
