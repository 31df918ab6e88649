// The publisher against a TLS broker with a password file: the right CA and login publish; a
// wrong password or an untrusted certificate give one notice while retrying, and the logger's
// calls still return at once.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <mutex>

#include "MqttTestDb.h"
#include "MqttTestPeers.h"
#include "mqtt/Publisher.h"
#include "support/TestUtil.h"

namespace {

// Each test gets its own directory of certificates, a broker started with them and its own
// database file. SetUp stops the test if MakeBrokerTls reports an error or the broker does not
// start, since every case needs both.
struct TlsFixture : ::testing::Test {
  void SetUp() override {
    const QString e = MakeBrokerTls(dir.path(), "logger", "s3cret", tls);
    ASSERT_TRUE(e.isEmpty()) << e.toStdString();
    broker = std::make_unique<TestBroker>(&tls);
    ASSERT_TRUE(broker->Start());
  }
  // The client id is built from the password, so runs with different passwords never share an id.
  // The user is always "logger", the account the broker was made with.
  MqttSettings Settings(const QString& caFile, const QString& password) const {
    MqttSettings s;
    s.host = "127.0.0.1";
    s.port = broker->port();
    s.tls = true;
    s.caFile = caFile;
    s.clientId = "climora-tls-" + password;
    s.user = "logger";
    s.password = password;
    s.topicPrefix = "tls/logger";
    return s;
  }
  QTemporaryDir dir;
  BrokerTls tls;
  std::unique_ptr<TestBroker> broker;
  MqttTestDb db;
};

}  // namespace

TEST_F(TlsFixture, TrustedBrokerAndRightLoginPublish) {
  TestSubscriber::Options o;
  o.tls = &tls;
  o.user = "logger";
  o.password = "s3cret";
  TestSubscriber sub(broker->port(), {"tls/logger/#"}, o);
  ASSERT_TRUE(sub.WaitSubscribed());
  std::mutex mu;
  QStringList notices;
  // The notice callback may run on another thread than the test, so the list is only touched under
  // the mutex, here and when it is read at the end.
  mqtt::Publisher p(Settings(tls.caFile, "s3cret"), db.path(), [&](const QString& t) {
    std::lock_guard lock(mu);
    notices << t;
  });
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
  p.SetDevices({{4, "Hall", "°C", "Temperature", "0.0"}});
  const long long last = db.Insert(4, 20);
  p.WakeRecords();
  // Twenty records are inserted and twenty must arrive on the device's record topic before the
  // publisher's acknowledged id is checked against the last one.
  ASSERT_TRUE(sub.WaitForCount("tls/logger/device/4/record", 20));
  ASSERT_TRUE(WaitUntil([&] { return p.AcknowledgedId() == last; }));
  std::lock_guard lock(mu);
  // On success the only notice is the connection message; any login or certificate notice would
  // make the count larger than one.
  ASSERT_EQ(notices.size(), 1) << notices.join('\n').toStdString();
  EXPECT_TRUE(notices.at(0).startsWith("connected to the broker 127.0.0.1:"))
      << notices.at(0).toStdString();
}

TEST_F(TlsFixture, RefusedLoginOrUntrustedCertificateGiveOneNoticeWhileRetrying) {
  struct Case {
    const char* name;
    QString caFile;
    QString password;
    const char* noticeText;
  } cases[] = {{"wrong password", tls.caFile, "wrong", "refused the login"},
               {"untrusted certificate", tls.otherCaFile, "s3cret", "certificate is not trusted"}};
  for (const Case& c : cases) {
    std::mutex mu;
    QStringList notices;
    // Short retry delays (100 ms first, at most 200 ms) let the 1.5 s wait below cover several
    // retries, so a count of one shows that retries repeat no notice.
    mqtt::PublisherTuning fast;
    fast.firstRetryMs = 100;
    fast.maxRetryMs = 200;
    mqtt::Publisher p(
        Settings(c.caFile, c.password), db.path(),
        [&](const QString& t) {
          std::lock_guard lock(mu);
          notices << t;
        },
        fast);
    auto count = [&] {
      std::lock_guard lock(mu);
      return notices.size();
    };
    ASSERT_TRUE(WaitUntil([&] { return count() > 0; })) << c.name;
    // The logger goes on: readings are taken at once while the publisher keeps retrying.
    for (int i = 0; i < 1000; ++i)
      p.PublishState({1, 20.0 + i, "OK", 0, QDateTime::currentDateTime()});
    // Inserting records and waking the publisher while it cannot connect must not block either.
    db.Insert(1, 5);
    p.WakeRecords();
    QThread::msleep(1500);
    std::lock_guard lock(mu);
    ASSERT_EQ(notices.size(), 1) << c.name << ": " << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.at(0).contains(c.noticeText)) << notices.at(0).toStdString();
    EXPECT_FALSE(p.Connected());
  }
}
