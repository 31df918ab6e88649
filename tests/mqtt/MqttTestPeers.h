#pragma once
// Real peers for the MQTT tests: a mosquitto broker on a free loopback port (plain, or TLS with
// a CA and server certificate made by the openssl tool and a password file made by
// mosquitto_passwd), and a libmosquitto subscriber that records what arrives.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

struct mosquitto;

struct BrokerTls {
  QString caFile, certFile, keyFile, otherCaFile, passwordFile;
};

// Makes a CA, a server certificate for 127.0.0.1 and an unrelated second CA in dir, and a
// password file with the one user given. Empty error on success.
QString MakeBrokerTls(const QString& dir, const QString& user, const QString& password,
                      BrokerTls& out);

class TestBroker {
 public:
  explicit TestBroker(const BrokerTls* tls = nullptr);
  ~TestBroker();  // always stops the broker
  bool Start();   // same port and store as before on a restart; false when it does not listen
  void Stop();    // SIGTERM: the broker saves its sessions and ends
  void Pause(bool paused);  // SIGSTOP / SIGCONT: connections stay open, nothing is answered
  int port() const { return port_; }
  QString dir() const { return dir_.path(); }

 private:
  QTemporaryDir dir_;
  QProcess proc_;
  int port_ = 0;
};

struct Message {
  QString topic;
  QByteArray payload;
  bool retained;
};

class TestSubscriber {
 public:
  struct Options {
    QString clientId;
    bool cleanSession = true;
    const BrokerTls* tls = nullptr;
    QString user, password;
  };
  TestSubscriber(int port, const QStringList& topics, Options o);
  TestSubscriber(int port, const QStringList& topics) : TestSubscriber(port, topics, Options()) {}
  ~TestSubscriber();

  std::vector<Message> Messages();
  std::vector<Message> On(const QString& topic);
  // Waits (bounded) until pred holds for the messages so far.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& pred, int timeoutMs = 10000);
  bool WaitForCount(const QString& topic, size_t n, int timeoutMs = 10000);
  // Waits until the subscriptions of the latest connection are granted.
  bool WaitSubscribed(int timeoutMs = 10000);

 private:
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnSubscribe(mosquitto* m, void* self, int mid, int n, const int* granted);
  static void OnMessage(mosquitto* m, void* self, const struct mosquitto_message* msg);

  mosquitto* mosq_ = nullptr;
  QStringList topics_;
  std::mutex mu_;
  std::vector<Message> messages_;
  std::atomic<int> pendingSubscriptions_{-1};
};

int FreeLoopbackPort();

// Publishes one retained message with QoS 1 and waits (bounded) for the broker's acknowledgement.
bool PublishRetained(int port, const QString& topic, const QByteArray& payload);
// What a client subscribing to "#" now finds retained on the broker (empty messages, which only
// delete a retained one, are not kept there): topic -> payload.
std::map<QString, QByteArray> RetainedOn(int port);
