/*
 * Drives one libmosquitto client from the publisher's thread. Run loops over its timers: it takes
 * inbox messages, polls the database, starts or abandons connection attempts and sends what is
 * due, then waits in PumpOnce on the inbox's wake descriptor and the client's socket. Callbacks
 * only set fields, and PumpOnce acts on them after the library call returns. Every failure ends in
 * Drop, which destroys the client, rewinds sending to the acknowledged cursor and schedules a
 * retry. Shutdown publishes "offline" and disconnects cleanly before the thread ends.
 */
#include "mqtt/PublisherLoop.h"

#include <mosquitto.h>
#include <poll.h>

#include <QDir>
#include <cerrno>
#include <cstring>

namespace mqtt {

namespace {

constexpr int kKeepAliveSeconds = 30;
constexpr int kShutdownWaitMs = 2000;
constexpr int kStateBatchMs = 20;

QString RefusalText(int rc) {
  return QString::fromUtf8(mosquitto_connack_string(rc));
}

}  // namespace

PublisherLoop::PublisherLoop(MqttSettings settings, QString dbPath,
                             std::function<void(const QString&)> notice, PublisherTuning tuning,
                             Inbox& inbox, std::shared_ptr<std::atomic<long long>> acked,
                             std::shared_ptr<std::atomic<bool>> connected)
    : s_(std::move(settings)),
      dbPath_(std::move(dbPath)),
      notice_(std::move(notice)),
      tuning_(tuning),
      inbox_(inbox),
      ackedOut_(std::move(acked)),
      connectedOut_(std::move(connected)),
      node_(DiscoveryNode(s_.clientId)),
      retryMs_(tuning.firstRetryMs) {}

PublisherLoop::~PublisherLoop() {
  if (mosq_) mosquitto_destroy(mosq_);
}

void PublisherLoop::Run() {
  if (const QString problem = s_.Problem(); !problem.isEmpty()) return Refuse(problem);
  OpenStore();
  for (;;) {
    auto now = Clock::now();
    // While a state batch is gathering (nextTake_ still ahead), the inbox is not taken, so the
    // puts pile up and are applied together.
    if (now >= nextTake_) {
      Inbox::Taken t = inbox_.Take();
      // States of one polling pass come in a burst: they are collected for a moment, so the
      // callers' later puts of the burst find the thread already woken.
      if (!t.states.empty()) nextTake_ = now + std::chrono::milliseconds(kStateBatchMs);
      Apply(t);
      if (t.stop) break;
    }
    if (!store_ && now >= nextDbPoll_) OpenStore();
    if (now >= nextDbPoll_) {
      // Each poll looks for rows again, so rows stored without a WakeRecords call still go out
      // within pollMs.
      moreRows_ = true;
      nextDbPoll_ = now + std::chrono::milliseconds(tuning_.pollMs);
    }
    if (!mosq_ && now >= nextAttempt_) StartConnect();
    if (mosq_ && !connected_ && now >= connectDeadline_)
      Drop(Trouble::kUnreachable, QStringLiteral("no answer"));
    if (connected_) SendPending();
    // While a state batch gathers, the inbox descriptor is left out of the poll, so the burst's
    // puts do not cut the wait short.
    PumpOnce(NextTimeoutMs(), Clock::now() >= nextTake_);
  }
  Shutdown();
}

// Settings that cannot work are told once; the thread then only waits for its end, rather than
// connecting to be thrown out again and again.
void PublisherLoop::Refuse(const QString& problem) {
  if (notice_) notice_(problem + QStringLiteral("; publishing stays off."));
  for (;;) {
    if (inbox_.Take().stop) return;
    PumpOnce(1000, true);
  }
}

void PublisherLoop::OpenStore() {
  try {
    store_.emplace(dbPath_, s_.BrokerKey());
    // All three cursors start at the stored one, and rows after it are sent again in this run,
    // since nothing beyond it is known to be acknowledged.
    cursor_ = savedCursor_ = sentUpTo_ = store_->Cursor(s_.topicPrefix, node_);
    retained_ = store_->RetainedTopics();
    ackedOut_->store(cursor_);
  } catch (const storage::DbError& e) {
    // Without a store no rows are read and no topics are noted; Run reopens the store at the next
    // database poll.
    store_.reset();
    Notice(Trouble::kDatabase, e.message());
  }
}

int PublisherLoop::NextTimeoutMs() const {
  const auto now = Clock::now();
  // The wait ends at the earliest due timer among the database poll, the next attempt (no client),
  // the connect deadline (while connecting) and a state batch's end. With the poll due in 300 ms
  // and a batch ending in 20 ms, it is 20 ms; overdue timers give 0.
  auto until = std::min(nextDbPoll_, now + std::chrono::seconds(1));
  if (!mosq_) until = std::min(until, nextAttempt_);
  if (mosq_ && !connected_) until = std::min(until, connectDeadline_);
  if (nextTake_ > now) until = std::min(until, nextTake_);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
  return int(std::clamp<long long>(ms, 0, 1000));
}

void PublisherLoop::StartConnect() {
  mosq_ = mosquitto_new(s_.clientId.toUtf8().constData(), true, this);
  if (!mosq_) return Drop(Trouble::kRefused, QStringLiteral("out of memory"));
  mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_max_inflight_messages_set(mosq_, 0);  // the record window is bounded here
  mosquitto_connect_callback_set(mosq_, &PublisherLoop::OnConnect);
  mosquitto_disconnect_callback_set(mosq_, &PublisherLoop::OnDisconnect);
  mosquitto_publish_callback_set(mosq_, &PublisherLoop::OnPublish);
  mosquitto_log_callback_set(mosq_, &PublisherLoop::OnLog);
  const QByteArray status = StatusTopic(s_.topicPrefix);
  // This is the last will: if the connection ends without a clean disconnect, the broker publishes
  // a retained "offline" (7 bytes, QoS 1) on the status topic.
  mosquitto_will_set(mosq_, status.constData(), 7, "offline", 1, true);
  if (!s_.user.isEmpty())
    mosquitto_username_pw_set(mosq_, s_.user.toUtf8().constData(),
                              s_.password.toUtf8().constData());
  if (s_.tls) {
    const QByteArray ca = QDir::toNativeSeparators(s_.caFile).toUtf8();
    int rc =
        mosquitto_tls_set(mosq_, ca.isEmpty() ? nullptr : ca.constData(),
                          ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
    // Peer verification is on and the insecure flag is off, so both the broker's certificate and
    // its host name are checked.
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(mosq_, 1, nullptr, nullptr);
    if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(mosq_, false);
    if (rc != MOSQ_ERR_SUCCESS)
      return Drop(Trouble::kTls,
                  QStringLiteral("the CA file \"%1\" cannot be used").arg(s_.caFile));
  }
  lastLogError_.clear();
  connectDeadline_ = Clock::now() + std::chrono::milliseconds(tuning_.connectTimeoutMs);
  const int rc =
      mosquitto_connect_async(mosq_, s_.host.toUtf8().constData(), s_.port, kKeepAliveSeconds);
  // Only failures of the asynchronous connect itself are sorted here; success means only that the
  // attempt began, and its outcome arrives in OnConnect or OnDisconnect.
  if (rc == MOSQ_ERR_EAI) return Drop(Trouble::kLookup, QString::fromUtf8(mosquitto_strerror(rc)));
  if (rc == MOSQ_ERR_TLS) return Drop(Trouble::kTls, lastLogError_);
  if (rc == MOSQ_ERR_ERRNO)
    return Drop(Trouble::kUnreachable, QString::fromLocal8Bit(std::strerror(errno)));
  if (rc != MOSQ_ERR_SUCCESS)
    return Drop(Trouble::kUnreachable, QString::fromUtf8(mosquitto_strerror(rc)));
}

void PublisherLoop::Drop(Trouble why, const QString& detail) {
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
  connectedOut_->store(false);
  if (stopping_) return;
  // Flights are dropped without moving the cursor, and their rows are read again from the
  // database.
  flights_.clear();
  clearing_.clear();    // sent again on the next connection
  sentUpTo_ = cursor_;  // what was sent and not acknowledged goes again
  moreRows_ = true;
  // The wait doubles up to maxRetryMs: with the defaults it runs 1000, 2000, 4000 and so on to
  // 32000 ms, then stays at 60000 ms. PumpOnce resets it to firstRetryMs once a connection is
  // accepted.
  nextAttempt_ = Clock::now() + std::chrono::milliseconds(retryMs_);
  retryMs_ = std::min(retryMs_ * 2, tuning_.maxRetryMs);
  Notice(why, detail);
}

void PublisherLoop::PumpOnce(int timeoutMs, bool withInbox) {
  pollfd fds[2];
  int n = 0;
  if (withInbox) fds[n++] = {inbox_.WakeFd(), POLLIN, 0};
  const int sock = mosq_ ? mosquitto_socket(mosq_) : -1;
  if (sock >= 0) fds[n++] = {sock, short(POLLIN | (mosquitto_want_write(mosq_) ? POLLOUT : 0)), 0};
  if (poll(fds, nfds_t(n), timeoutMs) < 0 && errno != EINTR) return;
  if (sock < 0) return;
  const short ev = fds[n - 1].revents;
  int rc = MOSQ_ERR_SUCCESS;
  if (ev & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) rc = mosquitto_loop_write(mosq_, 1);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_loop_misc(mosq_);
  // Acknowledgements from the callbacks of these calls are applied now: the cursor is saved and
  // cleared topics are forgotten.
  AdvanceCursor();
  ForgetCleared();
  if (justConnected_) {
    justConnected_ = false;
    retryMs_ = tuning_.firstRetryMs;
    Notice(Trouble::kConnected, {});
  }
  // A reason left by a callback comes before the return code. Drop runs here, after the library
  // call, because it destroys the client.
  if (pending_ != Trouble::kNone) {
    const Trouble why = std::exchange(pending_, Trouble::kNone);
    return Drop(why, pendingDetail_);
  }
  if (rc == MOSQ_ERR_SUCCESS) return;
  if (rc == MOSQ_ERR_TLS) return Drop(Trouble::kTls, lastLogError_);
  const QString detail = connected_             ? QStringLiteral("connection lost")
                         : rc == MOSQ_ERR_ERRNO ? QString::fromLocal8Bit(std::strerror(errno))
                                                : QString::fromUtf8(mosquitto_strerror(rc));
  Drop(Trouble::kUnreachable, detail);
}

void PublisherLoop::Notice(Trouble kind, const QString& detail) {
  // Only a change of kind is told, so repeated failures of one kind, such as every retry against
  // an unreachable broker, give a single notice.
  if (kind == lastNotice_) return;
  const bool again = lastNotice_ != Trouble::kNone;
  lastNotice_ = kind;
  if (!notice_) return;
  const QString b = s_.Broker();
  QString text;
  switch (kind) {
    case Trouble::kConnected:
      text = again ? QStringLiteral("connected to the broker %1 again").arg(b)
                   : QStringLiteral("connected to the broker %1, publishing under \"%2\"")
                         .arg(b, s_.topicPrefix);
      break;
    case Trouble::kUnreachable:
      text = QStringLiteral("the broker %1 cannot be reached (%2); retrying").arg(b, detail);
      break;
    case Trouble::kLookup:
      text = QStringLiteral("the broker's host name %1 cannot be resolved; retrying").arg(s_.host);
      break;
    case Trouble::kTls:
      text = QStringLiteral(
                 "the TLS connection to %1 failed: the broker's certificate is not "
                 "trusted or does not match its name (%2); retrying")
                 .arg(b, detail);
      break;
    case Trouble::kLogin:
      text = QStringLiteral("the broker %1 refused the login (%2); retrying").arg(b, detail);
      break;
    case Trouble::kRefused:
      text = QStringLiteral("the broker %1 refused the connection (%2); retrying").arg(b, detail);
      break;
    case Trouble::kDatabase:
      text = QStringLiteral("the database cannot be read (%1); records wait").arg(detail);
      break;
    case Trouble::kNone:
      return;
  }
  notice_(text + '.');  // the caller names the source
}

void PublisherLoop::OnConnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<PublisherLoop*>(self);
  // A CONNACK code of 0 accepts the connection. Everything the broker should hold is then marked
  // to go again: "online", every known state, the discovery once the device list is known, and the
  // rows after sentUpTo_.
  if (rc == 0) {
    p->connected_ = true;
    p->justConnected_ = true;
    p->announce_ = true;
    p->connectedOut_->store(true);
    p->dirtyStates_.clear();
    for (const auto& [id, s] : p->states_) p->dirtyStates_.insert(id);
    p->devicesDirty_ = p->devicesKnown_;
    p->moreRows_ = true;
    return;
  }
  // Under MQTT 3.1.1, codes 4 (bad user name or password) and 5 (not authorised) are login
  // refusals; any other code is a plain refusal.
  p->pending_ = rc == 4 || rc == 5 ? Trouble::kLogin : Trouble::kRefused;
  p->pendingDetail_ = RefusalText(rc);
}

void PublisherLoop::OnDisconnect(mosquitto*, void* self, int rc) {
  auto* p = static_cast<PublisherLoop*>(self);
  // A zero code is a disconnect the client asked for; a reason already pending, or a shutdown,
  // keeps things as they are.
  if (rc == 0 || p->pending_ != Trouble::kNone || p->stopping_) return;
  if (rc == MOSQ_ERR_TLS) {
    p->pending_ = Trouble::kTls;
    p->pendingDetail_ = p->lastLogError_;
    return;
  }
  p->pending_ = Trouble::kUnreachable;
  p->pendingDetail_ =
      p->connected_ ? QStringLiteral("connection lost") : QString::fromUtf8(mosquitto_strerror(rc));
}

void PublisherLoop::OnPublish(mosquitto*, void* self, int mid) {
  static_cast<PublisherLoop*>(self)->Acknowledge(mid);
}

void PublisherLoop::OnLog(mosquitto*, void* self, int level, const char* text) {
  if (level & MOSQ_LOG_ERR)
    static_cast<PublisherLoop*>(self)->lastLogError_ = QString::fromUtf8(text);
}

void PublisherLoop::Shutdown() {
  stopping_ = true;
  if (mosq_ && connected_) {
    Send(StatusTopic(s_.topicPrefix), QByteArrayLiteral("offline"), 1, true, &offlineMid_);
    // The loop pumps in 50 ms steps until the offline message's mid is acknowledged, the client is
    // lost or 2000 ms have passed.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kShutdownWaitMs);
    while (mosq_ && !offlineAcked_ && Clock::now() < deadline) PumpOnce(50, false);
    if (mosq_) {
      mosquitto_disconnect(mosq_);  // a clean end: the broker drops the last will
      for (int i = 0; i < 20 && mosq_ && mosquitto_want_write(mosq_); ++i) PumpOnce(50, false);
    }
  }
  // Acknowledgements that came in while shutting down are saved before the client goes.
  AdvanceCursor();
  ForgetCleared();
  if (mosq_) mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connectedOut_->store(false);
}

}  // namespace mqtt
