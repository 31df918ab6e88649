// What the publisher leaves on a real broker over changes of its settings and device list: only
// the retained topics of its present prefix, client id and devices; and one record cursor per
// broker, with the single cursor of earlier versions taken over by the broker it belonged to.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "MqttTestDb.h"
#include "MqttTestPeers.h"
#include "mqtt/MqttStore.h"
#include "mqtt/Publisher.h"
#include "support/TestUtil.h"

namespace {

MqttSettings Settings(int port, const QString& prefix, const QString& clientId) {
  MqttSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.clientId = clientId;
  s.topicPrefix = prefix;
  s.discovery = true;
  return s;
}

std::vector<mqtt::DeviceInfo> Devices(const std::vector<int>& ids) {
  std::vector<mqtt::DeviceInfo> out;
  for (int id : ids) out.push_back({id, QString("Room %1").arg(id), "°C", "Temperature", "0.0"});
  return out;
}

std::set<QString> RetainedTopics(int port) {
  std::set<QString> out;
  for (const auto& [topic, payload] : RetainedOn(port)) out.insert(topic);
  return out;
}

std::string Text(const std::set<QString>& topics) {
  QStringList l(topics.begin(), topics.end());
  return l.join(' ').toStdString();
}

// Record ids that arrived, in order.
std::vector<long long> RecordIds(TestSubscriber& sub) {
  std::vector<long long> ids;
  for (const Message& m : sub.Messages())
    if (m.topic.endsWith("/record"))
      ids.push_back(QJsonDocument::fromJson(m.payload).object()["id"].toInteger());
  return ids;
}

std::vector<long long> Range(long long from, long long to) {
  std::vector<long long> v;
  for (long long id = from; id <= to; ++id) v.push_back(id);
  return v;
}

}  // namespace

// Each step is a publisher of its own (as after a change of settings or a restart), so what is
// cleared comes from what the database noted, not from memory.
TEST(MqttRetained, OldPrefixClientIdAndDeletedDevicesAreClearedOnTheBroker) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  const QString ha = "homeassistant/sensor/";
  struct Step {
    const char* what;
    QString prefix, clientId;
    std::vector<int> devices;
    std::set<QString> expected;
  } steps[] = {
      {"first settings",
       "site/a",
       "logger-a",
       {3, 5},
       {"site/a/status", "site/a/device/3/state", "site/a/device/5/state", ha + "logger-a/3/config",
        ha + "logger-a/5/config"}},
      {"new prefix",
       "site/b",
       "logger-a",
       {3, 5},
       {"site/b/status", "site/b/device/3/state", "site/b/device/5/state", ha + "logger-a/3/config",
        ha + "logger-a/5/config"}},
      {"new client id, device 5 deleted while off",
       "site/b",
       "logger-b",
       {3},
       {"site/b/status", "site/b/device/3/state", ha + "logger-b/3/config"}},
  };
  const QDateTime t(QDate(2024, 3, 5), QTime(14, 30));
  for (const Step& step : steps) {
    mqtt::Publisher p(Settings(broker.port(), step.prefix, step.clientId), db.path(), nullptr);
    p.SetDevices(Devices(step.devices));
    for (int id : step.devices) p.PublishState({id, 20.0 + id, "OK", 0, t});
    std::set<QString> now;
    EXPECT_TRUE(
        WaitUntil([&] { return (now = RetainedTopics(broker.port())) == step.expected; }, 10000))
        << step.what << ": " << Text(now);
  }
  // The last publisher said "offline" on its way out; nothing else of it was cleared.
  EXPECT_EQ(RetainedOn(broker.port())["site/b/status"], "offline");
  EXPECT_EQ(RetainedTopics(broker.port()), steps[2].expected);
}

TEST(MqttRetained, EachBrokerHasItsOwnCursor) {
  TestBroker a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  TestSubscriber subA(a.port(), {"+/+/+/+/record"});
  TestSubscriber subB(b.port(), {"+/+/+/+/record"});
  ASSERT_TRUE(subA.WaitSubscribed() && subB.WaitSubscribed());
  MqttTestDb db;
  db.Insert(1, 10);  // before publishing: sent to no broker
  const auto run = [&](TestBroker& broker, const std::function<long long()>& insert) {
    mqtt::Publisher p(Settings(broker.port(), "site/a", "logger-a"), db.path(), nullptr);
    p.SetDevices(Devices({1, 2}));
    EXPECT_TRUE(WaitUntil([&] { return p.Connected(); }));
    const long long last = insert();
    p.WakeRecords();
    EXPECT_TRUE(WaitUntil([&] { return p.AcknowledgedId() == last; }, 10000));
  };
  run(a, [&] { return db.Insert(1, 5); });  // 11..15 to A
  db.Insert(1, 5);                          // 16..20 while publishing is off
  run(b, [&] { return db.Insert(2, 3); });  // B starts after 20: 21..23
  run(a, [&] { return db.Insert(2, 2); });  // A catches up from 16: 16..25

  ASSERT_TRUE(subA.WaitFor([](const auto& m) { return m.size() >= 15; }));
  QThread::msleep(300);  // nothing more may follow
  EXPECT_EQ(RecordIds(subA), Range(11, 25));
  EXPECT_EQ(RecordIds(subB), Range(21, 23));
}

// A database of the earlier single-cursor layout: its cursor and devices belong to the broker
// the settings name at the first start after the update, and to no other.
TEST(MqttRetained, TheEarlierCursorAndDevicesGoToTheFirstBroker) {
  TestBroker a, b;
  ASSERT_TRUE(a.Start());
  ASSERT_TRUE(b.Start());
  MqttTestDb db;
  db.Insert(3, 10);
  db.db().Exec("create table mqtt_cursor ( name text primary key, last_id integer );");
  db.db().Exec("insert into mqtt_cursor values ( 'records', 4 );");
  db.db().Exec("create table mqtt_device ( sensor_id integer primary key, discovery smallint );");
  db.db().Exec("insert into mqtt_device values ( 3, 1 ), ( 5, 1 );");
  for (const char* topic :
       {"site/a/device/3/state", "site/a/device/5/state", "homeassistant/sensor/logger-a/5/config"})
    ASSERT_TRUE(PublishRetained(a.port(), topic, "{}"));

  TestSubscriber subA(a.port(), {"+/+/+/+/record"});
  TestSubscriber subB(b.port(), {"+/+/+/+/record"});
  ASSERT_TRUE(subA.WaitSubscribed() && subB.WaitSubscribed());
  {
    mqtt::Publisher p(Settings(a.port(), "site/a", "logger-a"), db.path(), nullptr);
    p.SetDevices(Devices({3}));  // device 5 was deleted while the old version ran
    ASSERT_TRUE(WaitUntil([&] { return p.AcknowledgedId() == 10; }, 10000));
    const std::set<QString> expected = {"site/a/status", "site/a/device/3/state",
                                        "homeassistant/sensor/logger-a/3/config"};
    std::set<QString> now;
    EXPECT_TRUE(WaitUntil([&] { return (now = RetainedTopics(a.port())) == expected; }, 10000))
        << Text(now);
  }
  {
    mqtt::Publisher p(Settings(b.port(), "site/a", "logger-a"), db.path(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));
    EXPECT_EQ(p.AcknowledgedId(), 10) << "a second broker starts at the newest record";
  }
  QThread::msleep(300);
  EXPECT_EQ(RecordIds(subA), Range(5, 10));
  EXPECT_TRUE(RecordIds(subB).empty());
  storage::Statement st(db.db(), "select last_id from mqtt_cursor where name = 'records';");
  ASSERT_TRUE(st.Next());
  EXPECT_EQ(st.Int(0), 4) << "the earlier row is left as it was";
}
