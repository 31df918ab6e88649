/*
 * Adapts the core's observer callbacks to a Publisher held in a shared_ptr guarded by lock_. Apply
 * replaces the publisher when the settings differ, and drops the old one outside the lock.
 * Readings, pass ends and saves reach the current publisher under the lock. The device list is
 * built from the core's views and sent through a copy of the pointer.
 */
#include "mqtt/MqttBridge.h"

#include "core/LoggerCore.h"
#include "mqtt/Publisher.h"

namespace mqtt {

namespace {
// Compares every stored field, so any difference, even in the password alone, makes Apply build a
// new publisher.
bool Same(const MqttSettings& a, const MqttSettings& b) {
  return a.enabled == b.enabled && a.host == b.host && a.port == b.port && a.tls == b.tls &&
         a.caFile == b.caFile && a.clientId == b.clientId && a.user == b.user &&
         a.password == b.password && a.topicPrefix == b.topicPrefix && a.discovery == b.discovery;
}
}  // namespace

MqttBridge::MqttBridge(LoggerCore& core, QString dbPath,
                       std::function<void(const QString&)> onNotice)
    : core_(core),
      dbPath_(std::move(dbPath)),
      onNotice_(std::move(onNotice)),
      listKnown_(core.DeviceCount() > 0) {
  core_.AddObserver(this);
}

MqttBridge::~MqttBridge() {
  core_.RemoveObserver(this);
  // last is declared before the guard, so the old publisher is destroyed only after lock_ has been
  // released at the end of the scope.
  std::shared_ptr<Publisher> last;
  std::lock_guard<std::mutex> g(lock_);
  last.swap(publisher_);
}

void MqttBridge::Apply(const MqttSettings& settings) {
  std::shared_ptr<Publisher> old;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Equal settings with a running publisher change nothing. Otherwise the settings are recorded
    // even if they turn out disabled or invalid; with no publisher running, the next Apply
    // rebuilds anyway.
    if (publisher_ && Same(settings, applied_)) return;
    old.swap(publisher_);
    applied_ = settings;
  }
  // Done outside lock_ so observer callbacks that take the lock are not held up while the old
  // publisher shuts down.
  old.reset();  // publishes "offline" and ends its thread, while readings go on unpublished
  if (!settings.enabled) return;
  if (const QString problem = settings.Problem(); !problem.isEmpty()) {
    if (onNotice_) onNotice_(problem + QStringLiteral("; publishing stays off."));
    return;
  }
  auto fresh = std::make_shared<Publisher>(settings, dbPath_, onNotice_);
  {
    std::lock_guard<std::mutex> g(lock_);
    publisher_ = std::move(fresh);
  }
  // The new publisher starts with no device list, so the current list is sent straight away.
  PublishDevices();
}

void MqttBridge::PublishDevices() {
  std::shared_ptr<Publisher> p;
  {
    std::lock_guard<std::mutex> g(lock_);
    p = publisher_;
  }
  // A core that was given no list yet has none to tell: an empty one would clear every device.
  if (!p || !listKnown_) return;
  std::vector<DeviceInfo> devices;
  for (const DeviceView& v : core_.Views())
    devices.push_back({v.sensorId, v.name, v.units, v.measurementType, v.displayingFormat});
  p->SetDevices(std::move(devices));
}

void MqttBridge::OnDevicesChanged() {
  listKnown_ = true;
  PublishDevices();
}

void MqttBridge::OnReading(const DeviceView& v, bool transition) {
  std::lock_guard<std::mutex> g(lock_);
  if (!publisher_) return;
  DeviceState s;
  s.id = v.sensorId;
  // A reading with a non-zero error leaves value empty, and StateDocument writes an empty value as
  // null.
  if (v.error == 0) s.value = v.value;
  s.statusText = v.statusText;
  s.alarmState = v.state;
  s.time = v.time;
  publisher_->PublishState(s);
  // A transition reading usually means a record was stored, so the record cursor is woken as well
  // as the state being sent.
  if (transition) publisher_->WakeRecords();
}

void MqttBridge::OnEndOfPass(const QDateTime&) {
  std::lock_guard<std::mutex> g(lock_);
  if (publisher_) publisher_->WakeRecords();
}

void MqttBridge::OnSaved(const QDateTime&) {
  std::lock_guard<std::mutex> g(lock_);
  if (publisher_) publisher_->WakeRecords();
}

std::optional<long long> MqttBridge::AcknowledgedId() {
  std::lock_guard<std::mutex> g(lock_);
  if (!publisher_) return std::nullopt;
  return publisher_->AcknowledgedId();
}

}  // namespace mqtt
