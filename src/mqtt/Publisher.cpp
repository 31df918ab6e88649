/*
 * Starts the publisher's loop on a thread of its own and turns every public call into a message in
 * the Inbox that the loop takes from; the acknowledged id and the connection flag are atomics
 * shared with the loop.
 */
#include "mqtt/Publisher.h"

#include <mosquitto.h>

#include <mutex>

#include "mqtt/Inbox.h"
#include "mqtt/PublisherLoop.h"

namespace mqtt {

namespace {
std::once_flag libraryOnce;
}

Publisher::Publisher(MqttSettings settings, QString dbPath,
                     std::function<void(const QString&)> onNotice, PublisherTuning tuning)
    : acked_(std::make_shared<std::atomic<long long>>(0)),
      connected_(std::make_shared<std::atomic<bool>>(false)),
      inbox_(std::make_unique<Inbox>()) {
  // libmosquitto is initialised once per process, however many publishers are built.
  std::call_once(libraryOnce, [] { mosquitto_lib_init(); });
  auto loop =
      std::make_shared<PublisherLoop>(std::move(settings), std::move(dbPath), std::move(onNotice),
                                      tuning, *inbox_, acked_, connected_);
  thread_ = std::thread([loop] { loop->Run(); });
}

Publisher::~Publisher() {
  // The join comes only after the stop message, which ends Run.
  inbox_->PutStop();
  if (thread_.joinable()) thread_.join();
}

void Publisher::SetDevices(std::vector<DeviceInfo> devices) {
  inbox_->PutDevices(std::move(devices));
}

void Publisher::PublishState(const DeviceState& s) {
  inbox_->PutState(s);
}

void Publisher::WakeRecords() {
  inbox_->PutRecordsHint();
}

}  // namespace mqtt
