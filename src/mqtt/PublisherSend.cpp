// The publishing side of the publisher's thread: states, discovery and the record window.
#include <mosquitto.h>

#include <algorithm>

#include "mqtt/PublisherLoop.h"

namespace mqtt {

void PublisherLoop::Apply(Inbox::Taken& t) {
  for (DeviceState& s : t.states) {
    if (states_.size() >= Inbox::kMaxDevices && !states_.count(s.id)) continue;
    dirtyStates_.insert(s.id);
    states_[s.id] = std::move(s);
  }
  if (t.devices) {
    devices_.clear();
    for (DeviceInfo& d : *t.devices)
      if (devices_.size() < Inbox::kMaxDevices) devices_[d.id] = std::move(d);
    std::erase_if(states_, [&](const auto& e) { return !devices_.count(e.first); });
    std::erase_if(dirtyStates_, [&](int id) { return !devices_.count(id); });
    devicesKnown_ = devicesDirty_ = true;
  }
  if (t.records) moreRows_ = true;
}

void PublisherLoop::SendPending() {
  if (announce_) {
    if (!Send(StatusTopic(s_.topicPrefix), QByteArrayLiteral("online"), 1, true)) return;
    announce_ = false;
  }
  if (devicesDirty_ && store_) SendDevices();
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

void PublisherLoop::SendStates() {
  for (int id : dirtyStates_) {
    const auto dev = devices_.find(id);
    const QByteArray doc =
        StateDocument(states_[id], dev == devices_.end() ? nullptr : &dev->second);
    if (!Send(StateTopic(s_.topicPrefix, id), doc, 0, true)) return;
  }
  dirtyStates_.clear();
}

void PublisherLoop::SendDevices() {
  try {
    const std::map<int, bool> published = store_->PublishedDevices();
    const QString loggerName = QStringLiteral("Climora %1").arg(s_.clientId);
    storage::Transaction tx(store_->connection());
    for (const auto& [id, d] : devices_) {
      const auto old = published.find(id);
      const bool had = old != published.end() && old->second;
      if (s_.discovery && !Send(DiscoveryTopic(node_, id),
                                DiscoveryDocument(d, s_.topicPrefix, node_, loggerName), 1, true))
        return;
      if (!s_.discovery && had && !Send(DiscoveryTopic(node_, id), {}, 1, true)) return;
      if (old == published.end() || had != s_.discovery)
        store_->SetPublishedDevice(id, s_.discovery);
    }
    for (const auto& [id, had] : published) {
      if (devices_.count(id)) continue;
      // A removed device: its retained documents are cleared.
      if (had && !Send(DiscoveryTopic(node_, id), {}, 1, true)) return;
      if (!Send(StateTopic(s_.topicPrefix, id), {}, 1, true)) return;
      store_->ForgetPublishedDevice(id);
    }
    tx.Commit();
    devicesDirty_ = false;
  } catch (const storage::DbError& e) {
    Notice(Trouble::kDatabase, e.message());
  }
}

void PublisherLoop::FillWindow() {
  const size_t window = size_t(std::max(1, tuning_.window));
  // Refill once half the window is free, so that rows are read in batches.
  if (!store_ || !moreRows_ || flights_.size() > window / 2) return;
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

}  // namespace mqtt
