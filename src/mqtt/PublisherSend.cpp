// The publishing side of the publisher's thread: states, discovery and the record window.
#include <mosquitto.h>

#include <algorithm>

#include "mqtt/PublisherLoop.h"

namespace mqtt {

void PublisherLoop::Apply(Inbox::Taken& t) {
  if (t.devices) {
    devices_.clear();
    for (DeviceInfo& d : *t.devices)
      if (devices_.size() < Inbox::kMaxDevices) devices_[d.id] = std::move(d);
    std::erase_if(states_, [&](const auto& e) { return !devices_.count(e.first); });
    std::erase_if(dirtyStates_, [&](int id) { return !devices_.count(id); });
    devicesKnown_ = devicesDirty_ = true;
  }
  for (DeviceState& s : t.states) {
    // A reading that was under way while its device left the list is not published.
    if (devicesKnown_ && !devices_.count(s.id)) continue;
    if (states_.size() >= Inbox::kMaxDevices && !states_.count(s.id)) continue;
    dirtyStates_.insert(s.id);
    states_[s.id] = std::move(s);
  }
  if (t.records) moreRows_ = true;
}

void PublisherLoop::SendPending() {
  if (announce_) {
    const QByteArray status = StatusTopic(s_.topicPrefix);
    Remember(status);
    if (!Send(status, QByteArrayLiteral("online"), 1, true)) return;
    announce_ = false;
  }
  if (devicesDirty_) SendDevices();
  if (connected_) SendStates();
  if (connected_) FillWindow();
}

bool PublisherLoop::Send(const QByteArray& topic, const QByteArray& payload, int qos, bool retain,
                         int* mid) {
  if (!mosq_) return false;
  const int rc = mosquitto_publish(mosq_, mid, topic.constData(), int(payload.size()),
                                   payload.constData(), qos, retain);
  if (rc == MOSQ_ERR_SUCCESS) return true;
  Drop(Trouble::kUnreachable, QString::fromUtf8(mosquitto_strerror(rc)));
  return false;
}

// States follow the device list: a retained state goes out only for a device of the list, after
// its topic is noted, so that it can be cleared when the device or the prefix goes.
void PublisherLoop::SendStates() {
  if (!devicesKnown_) return;
  for (int id : dirtyStates_) {
    const auto dev = devices_.find(id);
    if (dev == devices_.end()) continue;
    const QByteArray topic = StateTopic(s_.topicPrefix, id);
    Remember(topic);
    if (!Send(topic, StateDocument(states_[id], &dev->second), 0, true)) return;
  }
  dirtyStates_.clear();
}

void PublisherLoop::SendDevices() {
  const QString loggerName = QStringLiteral("Climora %1").arg(s_.clientId);
  std::set<QByteArray> wanted = {StatusTopic(s_.topicPrefix)};
  for (const auto& [id, d] : devices_) {
    wanted.insert(StateTopic(s_.topicPrefix, id));
    if (!s_.discovery) continue;
    const QByteArray topic = DiscoveryTopic(node_, id);
    wanted.insert(topic);
    Remember(topic);
    if (!Send(topic, DiscoveryDocument(d, s_.topicPrefix, node_, loggerName), 1, true)) return;
  }
  ClearStale(wanted);
  if (connected_) devicesDirty_ = false;
}

// Every retained topic this logger wrote on the broker and no longer wants (a removed device, an
// earlier prefix or client id, discovery switched off) gets an empty retained message, which
// deletes it there; it is forgotten once the broker acknowledged that.
void PublisherLoop::ClearStale(const std::set<QByteArray>& wanted) {
  for (const QByteArray& topic : retained_) {
    if (wanted.count(topic) || clearing_.count(topic)) continue;
    int mid = 0;
    if (!Send(topic, {}, 1, true, &mid)) return;
    clearing_[topic] = mid;
  }
}

// Notes a retained topic before its first message, so that no retained message is ever out
// without its note.
void PublisherLoop::Remember(const QByteArray& topic) {
  // Wanted again: a clear on its way, or acknowledged and not yet forgotten, forgets nothing.
  clearing_.erase(topic);
  std::erase(cleared_, topic);
  if (!store_ || retained_.count(topic)) return;
  try {
    store_->AddRetainedTopic(topic);
    retained_.insert(topic);
  } catch (const storage::DbError& e) {
    Notice(Trouble::kDatabase, e.message());
  }
}

void PublisherLoop::FillWindow() {
  const size_t window = size_t(std::max(1, tuning_.window));
  // Refill once half the window is free, so that rows are read in batches. Records wait for
  // the device list, which names their devices.
  if (!store_ || !devicesKnown_ || !moreRows_ || flights_.size() > window / 2) return;
  const int want = int(window - flights_.size());
  const std::vector<RecordRow> rows = store_->RowsAfter(sentUpTo_, want);
  if (int(rows.size()) < want) moreRows_ = false;
  for (const RecordRow& r : rows) {
    const auto dev = devices_.find(r.sensorId);
    int mid = 0;
    if (!Send(RecordTopic(s_.topicPrefix, r.sensorId),
              RecordDocument(r, dev == devices_.end() ? nullptr : &dev->second), 1, false, &mid))
      return;
    flights_.push_back({mid, r.id, false});
    sentUpTo_ = r.id;
  }
}

void PublisherLoop::Acknowledge(int mid) {
  if (mid == offlineMid_) offlineAcked_ = true;
  for (auto it = clearing_.begin(); it != clearing_.end(); ++it)
    if (it->second == mid) {
      cleared_.push_back(it->first);
      clearing_.erase(it);
      return;
    }
  for (Flight& f : flights_)
    if (f.mid == mid) {
      f.acked = true;
      return;
    }
}

void PublisherLoop::AdvanceCursor() {
  // The cursor moves only past ids whose predecessors are all acknowledged.
  while (!flights_.empty() && flights_.front().acked) {
    cursor_ = flights_.front().id;
    flights_.pop_front();
  }
  if (cursor_ == savedCursor_ || !store_) return;
  try {
    store_->SaveCursor(cursor_);
    savedCursor_ = cursor_;
    ackedOut_->store(cursor_);
  } catch (const storage::DbError& e) {
    Notice(Trouble::kDatabase, e.message());
  }
}

void PublisherLoop::ForgetCleared() {
  if (cleared_.empty() || !store_) return;
  try {
    storage::Transaction tx(store_->connection());
    for (const QByteArray& topic : cleared_) store_->ForgetRetainedTopic(topic);
    tx.Commit();
    for (const QByteArray& topic : cleared_) retained_.erase(topic);
    cleared_.clear();
  } catch (const storage::DbError& e) {
    Notice(Trouble::kDatabase, e.message());
  }
}

}  // namespace mqtt
