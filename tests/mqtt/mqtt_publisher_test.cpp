// The publisher against a real mosquitto broker on a loopback port: topics and documents,
// retained state and the last will of a killed process, lossless catch-up after an outage.
#include <gtest/gtest.h>

#include <set>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <mutex>

#include "MqttTestDb.h"
#include "MqttTestPeers.h"
#include "mqtt/Publisher.h"
#include "support/TestUtil.h"
#include "web/JsonWriter.h"

namespace {

const QString kPrefix = "test/logger";

struct Notices {
  std::mutex mu;
  QStringList texts;
  std::function<void(const QString&)> Sink() {
    return [this](const QString& t) {
      std::lock_guard lock(mu);
      texts << t;
    };
  }
  QStringList Get() {
    std::lock_guard lock(mu);
    return texts;
  }
};

MqttSettings PlainSettings(int port) {
  MqttSettings s;
  s.host = "127.0.0.1";
  s.port = port;
  s.clientId = "climora-test";
  s.topicPrefix = kPrefix;
  return s;
}

mqtt::PublisherTuning FastRetry() {
  mqtt::PublisherTuning t;
  t.firstRetryMs = 100;
  t.maxRetryMs = 400;
  t.window = 16;  // small, so that a backlog needs many rounds
  return t;
}

QJsonObject Json(const QByteArray& b) {
  return QJsonDocument::fromJson(b).object();
}

QString Topic(const char* rest) {
  return kPrefix + rest;
}

std::vector<mqtt::DeviceInfo> Devices() {
  return {{1, "Hall", "°C", "Temperature", "0.0"}, {2, "Cellar", "°C", "Temperature", "0.0"}};
}

std::vector<long long> RecordIds(TestSubscriber& sub) {
  std::vector<long long> ids;
  for (const Message& m : sub.Messages())
    if (m.topic.endsWith("/record")) ids.push_back(Json(m.payload)["id"].toInteger());
  return ids;
}

}  // namespace

TEST(MqttPublisher, PublishesStatusStateRecordsAndDiscoveryAndClearsRemovedDevices) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  TestSubscriber sub(broker.port(), {kPrefix + "/#", "homeassistant/#"});
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttSettings s = PlainSettings(broker.port());
  s.discovery = true;
  Notices notices;
  mqtt::Publisher p(s, db.path(), notices.Sink());
  ASSERT_TRUE(WaitUntil([&] { return p.Connected(); }));

  p.SetDevices({{3, "Room", "°C", "Temperature", "0.0"},
                {5, "Cellar", "g/m³", "Absolute Humidity", "0.00"},
                {6, "Air", "%RH", "Humidity", "0"}});
  const QDateTime t(QDate(2024, 3, 5), QTime(14, 30));
  p.PublishState({3, 21.5, "OK", 0, t});
  p.PublishState({5, std::nullopt, "Error", 3, t});
  const long long first = db.Insert(3, 1, 18.9, 3, 1);
  db.Insert(5, 1, -100.0, -100, 0);
  p.WakeRecords();

  const QString iso = QString::fromUtf8(FormatIsoDateTime(t));
  ASSERT_TRUE(sub.WaitForCount(Topic("/device/5/record"), 1));
  ASSERT_TRUE(sub.WaitForCount(Topic("/device/5/state"), 1));
  EXPECT_EQ(sub.On(Topic("/status")).at(0).payload, "online");
  EXPECT_EQ(sub.On(Topic("/device/3/state")).at(0).payload,
            R"({"id":3,"name":"Room","units":"°C","value":21.5,"status":"OK","alarm":0,)"
            R"("alarm_text":"normal","time":")" +
                iso.toUtf8() + R"("})");
  EXPECT_EQ(Json(sub.On(Topic("/device/5/state")).at(0).payload)["value"], QJsonValue::Null);
  EXPECT_EQ(sub.On(Topic("/device/3/record")).at(0).payload.toStdString(),
            (R"({"id":)" + QByteArray::number(first) +
             R"(,"sensor_id":3,"name":"Room","units":"°C","time":")" + iso.toUtf8() +
             R"(","value":18.9,"status":3,"alarm":1,"kind":"transition","alarm_began":1})")
                .toStdString());
  const QJsonObject err = Json(sub.On(Topic("/device/5/record")).at(0).payload);
  EXPECT_EQ(err["value"], QJsonValue::Null);
  EXPECT_EQ(err["status"].toInt(), -100);
  EXPECT_EQ(err["kind"].toString(), "error");

  // Discovery: one HA device for the logger, a device class only where HA knows the unit.
  struct Case {
    int id;
    const char* deviceClass;
    const char* unit;
  } cases[] = {{3, "temperature", "°C"}, {5, nullptr, "g/m³"}, {6, "humidity", "%"}};
  for (const Case& c : cases) {
    const QString topic = QString("homeassistant/sensor/climora-test/%1/config").arg(c.id);
    ASSERT_TRUE(sub.WaitForCount(topic, 1)) << c.id;
    const QJsonObject d = Json(sub.On(topic).at(0).payload);
    EXPECT_EQ(d["device_class"].toString(), c.deviceClass ? c.deviceClass : "") << c.id;
    EXPECT_EQ(d["unit_of_measurement"].toString(), c.unit) << c.id;
    EXPECT_EQ(d["state_class"].toString(), "measurement");
    EXPECT_EQ(d["state_topic"].toString(), Topic("/device/%1/state").arg(c.id));
    EXPECT_EQ(d["availability_topic"].toString(), Topic("/status"));
    EXPECT_EQ(d["unique_id"].toString(), QString("climora-test_%1").arg(c.id));
    EXPECT_EQ(d["device"].toObject()["identifiers"].toArray().at(0).toString(), "climora-test");
  }

  // Removing a device clears its retained configuration and state.
  p.SetDevices({{3, "Room", "°C", "Temperature", "0.0"}, {6, "Air", "%RH", "Humidity", "0"}});
  ASSERT_TRUE(sub.WaitForCount("homeassistant/sensor/climora-test/5/config", 2));
  ASSERT_TRUE(sub.WaitForCount(Topic("/device/5/state"), 2));
  EXPECT_TRUE(sub.On("homeassistant/sensor/climora-test/5/config").at(1).payload.isEmpty());
  EXPECT_TRUE(sub.On(Topic("/device/5/state")).at(1).payload.isEmpty());
  // Connecting is told once, without a source name: the caller puts "MQTT: " before it.
  EXPECT_EQ(notices.Get(), QStringList(QString("connected to the broker 127.0.0.1:%1, publishing "
                                               "under \"test/logger\".")
                                           .arg(broker.port())));
}

TEST(MqttPublisher, KilledProcessLeavesRetainedStateAndOfflineWill) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  QProcess helper;
  helper.start(CLIMORA_BINARY_DIR "/tests/mqtt_publisher_helper",
               {QString::number(broker.port()), db.path(), kPrefix});
  ASSERT_TRUE(WaitUntil([&] { return helper.readAllStandardOutput().contains("connected"); }));
  {
    TestSubscriber live(broker.port(), {kPrefix + "/#"});
    ASSERT_TRUE(live.WaitForCount(Topic("/device/7/state"), 1));
    EXPECT_EQ(live.On(Topic("/status")).at(0).payload, "online");
    ::kill(pid_t(helper.processId()), SIGKILL);
    ASSERT_TRUE(helper.waitForFinished(5000));
    ASSERT_TRUE(live.WaitForCount(Topic("/status"), 2));
    EXPECT_EQ(live.On(Topic("/status")).at(1).payload, "offline");
  }
  // A client that comes later finds both documents retained.
  TestSubscriber later(broker.port(), {kPrefix + "/#"});
  ASSERT_TRUE(later.WaitForCount(Topic("/device/7/state"), 1));
  ASSERT_TRUE(later.WaitForCount(Topic("/status"), 1));
  EXPECT_TRUE(later.On(Topic("/status")).at(0).retained);
  EXPECT_EQ(later.On(Topic("/status")).at(0).payload, "offline");
  EXPECT_EQ(Json(later.On(Topic("/device/7/state")).at(0).payload)["value"].toDouble(), 19.25);
}

TEST(MqttPublisher, BacklogAfterBrokerOutageAndPublisherRestartArrivesWholeInOrder) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  TestSubscriber::Options keep;
  keep.clientId = "records-consumer";
  keep.cleanSession = false;  // the broker keeps its queue while the consumer is away
  auto sub =
      std::make_unique<TestSubscriber>(broker.port(), QStringList{kPrefix + "/+/+/record"}, keep);
  ASSERT_TRUE(sub->WaitSubscribed());
  Notices notices;
  auto p = std::make_unique<mqtt::Publisher>(PlainSettings(broker.port()), db.path(),
                                             notices.Sink(), FastRetry());
  ASSERT_TRUE(WaitUntil([&] { return p->Connected(); }));
  long long last = db.Insert(1, 100);
  p->WakeRecords();
  // Records wait for the device list, which gives them their names.
  QThread::msleep(300);
  EXPECT_EQ(p->AcknowledgedId(), 0);
  EXPECT_TRUE(sub->Messages().empty());
  p->SetDevices(Devices());
  ASSERT_TRUE(WaitUntil([&] { return p->AcknowledgedId() == last; }));
  EXPECT_EQ(Json(sub->Messages().at(0).payload)["name"].toString(), "Hall");

  // Sent is not acknowledged: a broker that answers nothing holds the cursor.
  broker.Pause(true);
  const long long held = last;
  last = db.Insert(2, 10);
  p->WakeRecords();
  QThread::msleep(500);
  EXPECT_EQ(p->AcknowledgedId(), held);
  broker.Pause(false);
  ASSERT_TRUE(WaitUntil([&] { return p->AcknowledgedId() == last; }));

  // The broker goes away while the logger keeps storing records.
  broker.Stop();
  for (int i = 0; i < 5; ++i) last = db.Insert(1 + i % 2, 60);
  p->WakeRecords();
  ASSERT_TRUE(WaitUntil([&] { return notices.Get().size() >= 2; }));
  QThread::msleep(1200);  // several failed retries: still one notice of the outage
  EXPECT_EQ(notices.Get().size(), 2);
  EXPECT_TRUE(notices.Get().at(0).startsWith("connected to the broker"))
      << notices.Get().at(0).toStdString();
  EXPECT_TRUE(notices.Get().at(1).contains("cannot be reached"))
      << notices.Get().at(1).toStdString();
  ASSERT_TRUE(broker.Start());
  ASSERT_TRUE(WaitUntil([&] { return p->AcknowledgedId() == last; }, 20000));
  ASSERT_EQ(notices.Get().size(), 3);
  EXPECT_EQ(notices.Get().at(2),
            QString("connected to the broker 127.0.0.1:%1 again.").arg(broker.port()));

  // Publisher and broker both down; the cursor in the database carries the place over.
  broker.Stop();
  p.reset();
  last = db.Insert(2, 150);
  ASSERT_TRUE(broker.Start());
  p = std::make_unique<mqtt::Publisher>(PlainSettings(broker.port()), db.path(), nullptr,
                                        FastRetry());
  p->SetDevices(Devices());
  ASSERT_TRUE(WaitUntil([&] { return p->AcknowledgedId() == last; }, 20000));

  std::vector<long long> expected;
  for (long long id = 1; id <= last; ++id) expected.push_back(id);
  ASSERT_TRUE(sub->WaitFor([&](const auto& m) { return m.size() >= expected.size(); }, 20000));
  QThread::msleep(300);  // nothing more may follow
  // Every record arrives, in order. QoS 1 is at least once: records in flight when the broker
  // went down (delivered, their acknowledgement lost) come again after the reconnect, so a
  // repeat may follow, but only of records already seen, and none is missing.
  const std::vector<long long> got = RecordIds(*sub);
  std::vector<long long> firsts;
  std::set<long long> seen;
  for (long long id : got)
    if (seen.insert(id).second) firsts.push_back(id);
  EXPECT_EQ(firsts, expected);
  EXPECT_LE(got.size() - firsts.size(), 64u) << "repeats only of what was in flight";
}
