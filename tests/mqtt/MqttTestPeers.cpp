/*
 * Starts and drives real MQTT peers for the tests through command-line tools and libmosquitto.
 * MakeBrokerTls runs openssl and mosquitto_passwd in sequence, and each step runs only if the
 * previous one produced no error text. The TestBroker constructor writes a mosquitto config into
 * its temporary directory; Start launches mosquitto with that config and polls the port until it
 * accepts connections. TestSubscriber runs libmosquitto's network thread, which calls the static
 * callbacks with the object as user data: on connect it subscribes every topic, each grant counts
 * down pendingSubscriptions_, and arriving messages are appended under mu_. PublishRetained and
 * RetainedOn are one-shot clients built on the same library.
 */
#include "MqttTestPeers.h"

#include <mosquitto.h>

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <csignal>

#include "support/TestUtil.h"

namespace {

// Returns an empty string only when the program ends within 30 s with exit code 0. Otherwise it
// returns the command line followed by the program's stderr.
QString Run(const QString& program, const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(program, args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0)
    return program + ' ' + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
  return {};
}

// Creates a self-signed P-256 certificate name.crt and its key name.key, valid for two days. The
// key is written unencrypted because of -nodes.
QString MakeCa(const QString& dir, const QString& name) {
  return Run(
      "openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj", "/CN=" + name},
      dir);
}

}  // namespace

QString MakeBrokerTls(const QString& dir, const QString& user, const QString& password,
                      BrokerTls& out) {
  QFile ext(dir + "/server.ext");
  if (!ext.open(QIODevice::WriteOnly)) return "cannot write server.ext";
  ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
  ext.close();
  QString e = MakeCa(dir, "ca");
  // Nothing here is signed with this second CA; its certificate is returned as otherCaFile.
  if (e.isEmpty()) e = MakeCa(dir, "otherca");
  if (e.isEmpty())
    e = Run("openssl",
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"},
            dir);
  // Signs the server request with ca.key, so ca.crt alone verifies server.crt.
  if (e.isEmpty())
    e = Run("openssl",
            {"x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-set_serial", "2", "-days", "2", "-extfile", "server.ext", "-out", "server.crt"},
            dir);
  // With -c the password file is created, and with -b the password is taken from the arguments.
  if (e.isEmpty()) e = Run("mosquitto_passwd", {"-c", "-b", "passwd", user, password}, dir);
  // The paths are filled in even when a step failed, so callers must check the returned text
  // first.
  out = {dir + "/ca.crt", dir + "/server.crt", dir + "/server.key", dir + "/otherca.crt",
         dir + "/passwd"};
  return e;
}

// Port 0 makes the system pick an unused port; the listener closes when the function returns,
// which frees the port for the broker.
int FreeLoopbackPort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

// The port is chosen once here, so every Start after a Stop listens on the same port.
TestBroker::TestBroker(const BrokerTls* tls) : port_(FreeLoopbackPort()) {
  QFile conf(dir_.path() + "/mosquitto.conf");
  conf.open(QIODevice::WriteOnly);
  // Persistence in the temporary directory lets a Stop followed by Start keep sessions, queued
  // messages and retained messages.
  QByteArray text = "user root\npersistence true\npersistence_location " + dir_.path().toUtf8() +
                    "/\nlog_dest file " + dir_.path().toUtf8() + "/broker.log\nlistener " +
                    QByteArray::number(port_) + " 127.0.0.1\n";
  if (tls)
    text += "allow_anonymous false\npassword_file " + tls->passwordFile.toUtf8() + "\ncafile " +
            tls->caFile.toUtf8() + "\ncertfile " + tls->certFile.toUtf8() + "\nkeyfile " +
            tls->keyFile.toUtf8() + "\n";
  else
    text += "allow_anonymous true\n";
  conf.write(text);
}

TestBroker::~TestBroker() {
  if (proc_.state() != QProcess::NotRunning) {
    Pause(false);
    proc_.kill();
    proc_.waitForFinished(5000);
  }
}

bool TestBroker::Start() {
  proc_.start("mosquitto", {"-c", dir_.path() + "/mosquitto.conf"});
  if (!proc_.waitForStarted(5000)) return false;
  // A started process is not yet listening. Start therefore retries a TCP connect, each attempt
  // bounded by 200 ms, for up to 10 s.
  return WaitUntil(
      [&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, quint16(port_));
        return s.waitForConnected(200);
      },
      10000);
}

void TestBroker::Pause(bool paused) {
  ::kill(pid_t(proc_.processId()), paused ? SIGSTOP : SIGCONT);
}

void TestBroker::Stop() {
  Pause(false);
  // SIGTERM lets mosquitto save its store; kill follows only if the broker is still running after
  // 5 s.
  proc_.terminate();
  if (!proc_.waitForFinished(5000)) {
    proc_.kill();
    proc_.waitForFinished(5000);
  }
}

TestSubscriber::TestSubscriber(int port, const QStringList& topics, Options o) : topics_(topics) {
  mosquitto_lib_init();
  const QByteArray id = o.clientId.toUtf8();
  // An empty client id passes nullptr, so the library picks one. Passing this as user data is how
  // the static callbacks reach the object.
  mosq_ = mosquitto_new(id.isEmpty() ? nullptr : id.constData(), o.cleanSession, this);
  mosquitto_connect_callback_set(mosq_, &TestSubscriber::OnConnect);
  mosquitto_message_callback_set(mosq_, &TestSubscriber::OnMessage);
  mosquitto_subscribe_callback_set(mosq_, &TestSubscriber::OnSubscribe);
  if (!o.user.isEmpty())
    mosquitto_username_pw_set(mosq_, o.user.toUtf8().constData(), o.password.toUtf8().constData());
  if (o.tls)
    mosquitto_tls_set(mosq_, o.tls->caFile.toUtf8().constData(), nullptr, nullptr, nullptr,
                      nullptr);
  // A fixed one-second reconnect delay brings the subscriber back soon after a broker restart, and
  // OnConnect then subscribes again.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  mosquitto_connect_async(mosq_, "127.0.0.1", port, 30);
  mosquitto_loop_start(mosq_);
}

TestSubscriber::~TestSubscriber() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

void TestSubscriber::OnConnect(mosquitto* m, void* self, int rc) {
  if (rc != 0) return;
  auto* s = static_cast<TestSubscriber*>(self);
  // The count starts at -1, so WaitSubscribed cannot succeed before the first connection. With two
  // topics it goes 2, then 1, then 0 as the grants arrive.
  s->pendingSubscriptions_ = int(s->topics_.size());
  for (const QString& t : s->topics_) mosquitto_subscribe(m, nullptr, t.toUtf8().constData(), 1);
}

void TestSubscriber::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  --static_cast<TestSubscriber*>(self)->pendingSubscriptions_;
}

bool TestSubscriber::WaitSubscribed(int timeoutMs) {
  return WaitUntil([&] { return pendingSubscriptions_ == 0; }, timeoutMs);
}

void TestSubscriber::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* s = static_cast<TestSubscriber*>(self);
  std::lock_guard lock(s->mu_);
  // The payload is copied into a QByteArray so the record outlives the callback.
  s->messages_.push_back({QString::fromUtf8(msg->topic),
                          QByteArray(static_cast<const char*>(msg->payload), msg->payloadlen),
                          msg->retain});
}

std::vector<Message> TestSubscriber::Messages() {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers can iterate without the lock while the network thread keeps
  // appending.
  return messages_;
}

std::vector<Message> TestSubscriber::On(const QString& topic) {
  std::vector<Message> out;
  // The copy is a temporary, so matching messages are moved out of it rather than copied again.
  for (Message& m : Messages())
    if (m.topic == topic) out.push_back(std::move(m));
  return out;
}

bool TestSubscriber::WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
                             int timeoutMs) {
  return WaitUntil([&] { return pred(Messages()); }, timeoutMs);
}

bool TestSubscriber::WaitForCount(const QString& topic, size_t n, int timeoutMs) {
  return WaitUntil([&] { return On(topic).size() >= n; }, timeoutMs);
}

bool PublishRetained(int port, const QString& topic, const QByteArray& payload) {
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(nullptr, true, nullptr);
  std::atomic<bool> acked{false};
  mosquitto_user_data_set(m, &acked);
  // A lambda without captures converts to the plain function pointer that the library expects; the
  // flag reaches it as user data.
  mosquitto_publish_callback_set(
      m, [](mosquitto*, void* flag, int) { static_cast<std::atomic<bool>*>(flag)->store(true); });
  bool ok = mosquitto_connect(m, "127.0.0.1", port, 30) == MOSQ_ERR_SUCCESS &&
            mosquitto_publish(m, nullptr, topic.toUtf8().constData(), int(payload.size()),
                              payload.constData(), 1, true) == MOSQ_ERR_SUCCESS;
  // The client's loop runs on this thread for up to 100 rounds of 50 ms, stopping early once the
  // broker's acknowledgement sets the flag.
  for (int i = 0; ok && !acked && i < 100; ++i) ok = mosquitto_loop(m, 50, 1) == MOSQ_ERR_SUCCESS;
  mosquitto_disconnect(m);
  mosquitto_destroy(m);
  return ok && acked;
}

std::map<QString, QByteArray> RetainedOn(int port) {
  TestSubscriber sub(port, {"#"});
  std::map<QString, QByteArray> out;
  if (!sub.WaitSubscribed()) return out;
  // Only messages that arrive within this pause are counted.
  QThread::msleep(200);  // the retained messages follow the grant at once
  for (const Message& m : sub.Messages())
    if (m.retained && !m.payload.isEmpty()) out[m.topic] = m.payload;
  return out;
}
