/*
 * Tests a set of MQTT settings with one throwaway mosquitto client. CheckBrokerConnection creates
 * the client with an Outcome as its user data, and Prepare sets the protocol, login and TLS. An
 * asynchronous connect then starts the attempt, and Wait drives the network loop on the calling
 * thread until the connect callback fills in the Outcome or the time runs out. Once mosquitto_new
 * has succeeded, the client is destroyed on every path.
 */
#include "mqtt/BrokerCheck.h"

#include <mosquitto.h>

#include <QDir>
#include <QElapsedTimer>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

struct Outcome {
  bool answered = false;
  int connack = -1;
};

// Runs inside mosquitto_loop on the caller's own thread, so Wait reads the Outcome without a lock.
// rc is the broker's CONNACK code, where 0 means accepted.
void OnConnect(mosquitto*, void* obj, int rc) {
  auto* o = static_cast<Outcome*>(obj);
  o->answered = true;
  o->connack = rc;
}

QString Prepare(mosquitto* m, const MqttSettings& s) {
  mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(m, &OnConnect);
  if (!s.user.isEmpty())
    mosquitto_username_pw_set(m, s.user.toUtf8().constData(), s.password.toUtf8().constData());
  if (!s.tls) return {};
  const QByteArray ca = QDir::toNativeSeparators(s.caFile).toUtf8();
  // With no CA file, the system certificate directory is given instead, because mosquitto_tls_set
  // needs either a CA file or a CA path.
  int rc = mosquitto_tls_set(m, ca.isEmpty() ? nullptr : ca.constData(),
                             ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
  // Peer verification is required and hostname checking stays on, so a certificate that does not
  // match the host makes the check fail.
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_opts_set(m, 1, nullptr, nullptr);
  if (rc == MOSQ_ERR_SUCCESS) rc = mosquitto_tls_insecure_set(m, false);
  if (rc != MOSQ_ERR_SUCCESS)
    return QStringLiteral("the CA file \"%1\" cannot be used").arg(s.caFile);
  return {};
}

QString Wait(mosquitto* m, const Outcome& o, int timeoutMs) {
  QElapsedTimer t;
  t.start();
  while (!o.answered) {
    const qint64 left = timeoutMs - t.elapsed();
    if (left <= 0)
      return QStringLiteral("no answer from the broker within %1 s").arg(timeoutMs / 1000);
    // Each pass waits at most 200 ms so the deadline is checked again. For example, with 5000 ms
    // allowed and 4900 ms elapsed, the pass waits 100 ms. MOSQ_ERR_NO_CONN does not end the wait.
    const int rc = mosquitto_loop(m, int(std::min<qint64>(left, 200)), 1);
    if (rc == MOSQ_ERR_ERRNO) return QString::fromLocal8Bit(std::strerror(errno));
    if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
      return QString::fromUtf8(mosquitto_strerror(rc));
  }
  if (o.connack != 0) return QString::fromUtf8(mosquitto_connack_string(o.connack));
  // A refused CONNACK returns the broker's text without a disconnect. An accepted one gets a
  // disconnect and one more loop pass, so the DISCONNECT goes out before the client is destroyed.
  mosquitto_disconnect(m);
  mosquitto_loop(m, 100, 1);
  return {};
}

}  // namespace

QString CheckBrokerConnection(const MqttSettings& s, int timeoutMs) {
  static std::once_flag once;
  // call_once runs the library's initialisation once per process, even when checks start on
  // several threads.
  std::call_once(once, [] { mosquitto_lib_init(); });
  const QString problem = s.Problem();
  if (!problem.isEmpty()) return problem;
  Outcome o;
  mosquitto* m =
      mosquitto_new((s.clientId + QStringLiteral("-test")).toUtf8().constData(), true, &o);
  if (!m) return QStringLiteral("out of memory");
  QString why = Prepare(m, s);
  if (why.isEmpty()) {
    const int rc = mosquitto_connect_async(m, s.host.toUtf8().constData(), s.port, 30);
    if (rc == MOSQ_ERR_ERRNO)
      why = QString::fromLocal8Bit(std::strerror(errno));
    else if (rc != MOSQ_ERR_SUCCESS)
      why = QString::fromUtf8(mosquitto_strerror(rc));
    else
      why = Wait(m, o, timeoutMs);
  }
  mosquitto_destroy(m);
  return why;
}
