#pragma once
// The logger's core as the MQTT publisher sees it: every reading becomes a state document, every
// list change the device documents, and every pass and save a wake for the record cursor. The
// bridge owns the publisher and makes a new one when the settings change.
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>

#include "core/CoreObserver.h"
#include "mqtt/MqttSettings.h"

class LoggerCore;

namespace mqtt {

class Publisher;

class MqttBridge : public CoreObserver {
 public:
  // onNotice runs on the publisher's thread, or on Apply's caller for settings it refuses. A
  // core with no devices yet counts as not loaded: the list goes out at its first change.
  MqttBridge(LoggerCore& core, QString dbPath, std::function<void(const QString&)> onNotice);
  ~MqttBridge() override;

  // Starts, restarts or ends publishing for these settings; settings with a Problem() keep it
  // off and say why.
  void Apply(const MqttSettings& settings);
  // The last record the broker acknowledged; nullopt while nothing is published.
  std::optional<long long> AcknowledgedId();

  void OnDevicesChanged() override;
  void OnReading(const DeviceView& view, bool transition) override;
  void OnEndOfPass(const QDateTime& lastReading) override;
  void OnSaved(const QDateTime& saveTime) override;

 private:
  void PublishDevices();

  LoggerCore& core_;
  QString dbPath_;
  std::function<void(const QString&)> onNotice_;
  std::mutex lock_;  // the publisher pointer against a concurrent Apply
  std::shared_ptr<Publisher> publisher_;
  MqttSettings applied_;
  std::atomic<bool> listKnown_;
};

}  // namespace mqtt
