#pragma once
// Publishes the logger's readings and records to an MQTT broker on a thread of its own.
// Records go out from the database in id order through a cursor kept in the database, which
// moves only past ids the broker has acknowledged, so a broker outage or a restart of either
// side loses nothing; only records sent but not yet acknowledged may arrive twice.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "mqtt/MqttDocuments.h"
#include "mqtt/MqttSettings.h"

namespace mqtt {

class Inbox;

struct PublisherTuning {
  int window = 512;         // records sent and not yet acknowledged, at most
  int pollMs = 1000;        // the database is looked at this often without a wake
  int firstRetryMs = 1000;  // wait after the first failed connection; doubles per failure
  int maxRetryMs = 60000;   // up to this
  int connectTimeoutMs = 15000;
};

class Publisher {
 public:
  // onNotice is called on the publisher's thread: once per change of the connection's state
  // (connected, broker unreachable, login refused, certificate not trusted, connected again),
  // or once for settings with a Problem(), which keep it from connecting at all. The texts name
  // no source: the caller puts its "MQTT: " before them.
  Publisher(MqttSettings settings, QString dbPath, std::function<void(const QString&)> onNotice,
            PublisherTuning tuning = {});
  ~Publisher();  // publishes "offline" when connected, disconnects and joins the thread
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Any thread; (re)publishes discovery and clears the retained topics of devices no longer
  // listed. Nothing of a device, state or record, is published before the first list.
  void SetDevices(std::vector<DeviceInfo> devices);
  void PublishState(const DeviceState& s);  // any thread; returns at once
  void WakeRecords();                       // new rows may be in measured_data

  long long AcknowledgedId() const { return acked_->load(); }  // the cursor
  bool Connected() const { return connected_->load(); }

 private:
  std::shared_ptr<std::atomic<long long>> acked_;
  std::shared_ptr<std::atomic<bool>> connected_;
  std::unique_ptr<Inbox> inbox_;
  std::thread thread_;
};

}  // namespace mqtt
