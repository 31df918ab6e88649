// The logger's core through the bridge to a real broker: a reading becomes the device's retained
// state, an error a null value, a change of settings moves publishing to the new prefix while
// readings go on and clears the old one, a deleted device is cleared, and settings that cannot
// work keep publishing off with a notice.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <mutex>
#include <set>

#include "MqttTestDb.h"
#include "MqttTestPeers.h"
#include "common/IniFile.h"
#include "core/LoggerCore.h"
#include "mqtt/MqttBridge.h"
#include "mqtt/Publisher.h"
#include "support/TestUtil.h"

namespace {

DeviceRecord Device(int id, const char* name) {
  DeviceRecord r;
  r[kSensorId] = QString::number(id);
  r[kName] = QString::fromLatin1(name);
  r[kProtocol] = QStringLiteral("Modbus TCP");
  r[kMeasurementType] = QStringLiteral("Temperature");
  r[kUnits] = QStringLiteral("C");
  r[kDisplayingFormat] = QStringLiteral("0.0");
  r[kAlarmHigh] = QStringLiteral("30");
  r[kAlarmLow] = QStringLiteral("15");
  r[kHysteresis] = QStringLiteral("0.5");
  return r;
}

std::set<QString> Retained(int port) {
  std::set<QString> out;
  for (const auto& [topic, payload] : RetainedOn(port)) out.insert(topic);
  return out;
}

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

MqttSettings On(int port, const QString& prefix) {
  MqttSettings s;
  s.enabled = true;
  s.host = QStringLiteral("127.0.0.1");
  s.port = port;
  s.clientId = QStringLiteral("climora-bridge-test");
  s.topicPrefix = prefix;
  return s;
}

TEST(MqttBridge, ReadingsBecomeStatesAndNewSettingsTakeOver) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  TestSubscriber sub(broker.port(), {"bridge/#"});
  ASSERT_TRUE(sub.WaitSubscribed());
  MqttTestDb db;
  LoggerCore core(db.path());
  core.SetDevices({Device(1, "Hall"), Device(2, "Freezer")});
  mqtt::MqttBridge bridge(core, db.path(), nullptr);
  bridge.Apply(On(broker.port(), QStringLiteral("bridge/one")));
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/one/status"), 1));

  TransitionRecord tr;
  const QDateTime t = QDateTime::currentDateTime();
  core.ApplyReading(Device(1, "Hall"), Reading::Measured(21.5), t, tr);
  core.ApplyReading(Device(2, "Freezer"), Reading::Failed(-100, QStringLiteral("Error")), t, tr);
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/one/device/1/state"), 1));
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/one/device/2/state"), 1));
  EXPECT_TRUE(sub.On(QStringLiteral("bridge/one/device/1/state"))
                  .back()
                  .payload.contains("\"value\":21.5"));
  EXPECT_TRUE(sub.On(QStringLiteral("bridge/one/device/2/state"))
                  .back()
                  .payload.contains("\"value\":null"));

  bridge.Apply(On(broker.port(), QStringLiteral("bridge/two")));
  core.ApplyReading(Device(1, "Hall"), Reading::Measured(22.0), t.addSecs(1), tr);
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/two/device/1/state"), 1));
  EXPECT_TRUE(
      sub.On(QStringLiteral("bridge/two/device/1/state")).back().payload.contains("\"value\":22"));
  // The old publisher said goodbye; the new one then cleared the old prefix's retained topics.
  const auto oldStatus = [&] {
    QByteArrayList l;
    for (const Message& m : sub.On(QStringLiteral("bridge/one/status"))) l << m.payload;
    return l;
  };
  EXPECT_TRUE(WaitUntil([&] { return oldStatus().size() == 3; }));
  EXPECT_EQ(oldStatus(), QByteArrayList({"online", "offline", ""}));

  // A device deleted from the list takes its retained state with it.
  core.ApplyReading(Device(2, "Freezer"), Reading::Measured(-18.0), t.addSecs(1), tr);
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/two/device/2/state"), 1));
  core.SetDevices({Device(1, "Hall")});
  const std::set<QString> expected = {"bridge/two/status", "bridge/two/device/1/state"};
  std::set<QString> now;
  EXPECT_TRUE(WaitUntil([&] { return (now = Retained(broker.port())) == expected; }, 10000))
      << QStringList(now.begin(), now.end()).join(' ').toStdString();
  core.Shutdown();
}

// A core whose list is not loaded yet has no devices; that is no deleted list, and clears nothing.
TEST(MqttBridge, ACoreWithoutItsListYetClearsNoDevice) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  const QDateTime t = QDateTime::currentDateTime();
  const std::set<QString> all = {"bridge/one/status", "bridge/one/device/1/state",
                                 "bridge/one/device/2/state"};
  {
    LoggerCore core(db.path());
    core.SetDevices({Device(1, "Hall"), Device(2, "Freezer")});
    mqtt::MqttBridge bridge(core, db.path(), nullptr);
    bridge.Apply(On(broker.port(), QStringLiteral("bridge/one")));
    TransitionRecord tr;
    core.ApplyReading(Device(1, "Hall"), Reading::Measured(21.5), t, tr);
    core.ApplyReading(Device(2, "Freezer"), Reading::Measured(-18.0), t, tr);
    ASSERT_TRUE(WaitUntil([&] { return Retained(broker.port()) == all; }, 10000));
    core.Shutdown();
  }
  TestSubscriber sub(broker.port(), {"bridge/#"});
  ASSERT_TRUE(sub.WaitSubscribed());
  LoggerCore core(db.path());
  mqtt::MqttBridge bridge(core, db.path(), nullptr);  // as the service starts: settings first
  bridge.Apply(On(broker.port(), QStringLiteral("bridge/one")));
  ASSERT_TRUE(sub.WaitFor([](const std::vector<Message>& m) {
    return !m.empty() && m.back().topic == "bridge/one/status" && m.back().payload == "online";
  }));
  QThread::msleep(500);
  EXPECT_EQ(Retained(broker.port()), all);
  core.SetDevices({Device(1, "Hall"), Device(2, "Freezer")});
  QThread::msleep(500);
  EXPECT_EQ(Retained(broker.port()), all);
  core.Shutdown();
}

// A topic prefix that cannot work, from the INI file as the service and the program read it:
// one notice naming its start, and no connection at all (neither flapping nor a fallback to
// another prefix), through the bridge or a bare publisher.
TEST(MqttBridge, AnUnusableTopicPrefixKeepsPublishingOffWithOneNotice) {
  TestBroker broker;
  ASSERT_TRUE(broker.Start());
  MqttTestDb db;
  LoggerCore core(db.path());
  core.SetDevices({Device(1, "Hall")});
  QTemporaryDir dir;
  const QByteArray prefixes[] = {"site/" + QByteArray(70000, 'x'), "site/#", "$SYS/logger"};
  for (const QByteArray& prefix : prefixes) {
    QFile f(dir.filePath("Climora.INI"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("[MQTT]\nENABLED=1\nCLIENT_ID=refused-logger\nBROKER=127.0.0.1:" +
            QByteArray::number(broker.port()) + "\nTOPIC_PREFIX=" + prefix + "\n");
    f.close();
    const MqttSettings s = ReadMqttSettings(IniFile(f.fileName()));
    for (const char* via : {"bridge", "publisher"}) {
      Notices notices;
      {
        std::unique_ptr<mqtt::MqttBridge> bridge;
        std::unique_ptr<mqtt::Publisher> publisher;
        if (via == std::string("bridge")) {
          bridge = std::make_unique<mqtt::MqttBridge>(core, db.path(), notices.Sink());
          bridge->Apply(s);
        } else {
          publisher = std::make_unique<mqtt::Publisher>(s, db.path(), notices.Sink());
        }
        ASSERT_TRUE(WaitUntil([&] { return !notices.Get().isEmpty(); })) << via;
        QThread::msleep(700);  // the earlier code reconnected twice a second
      }
      const QStringList got = notices.Get();
      ASSERT_EQ(got.size(), 1) << via << ": " << got.join('\n').left(500).toStdString();
      EXPECT_TRUE(got[0].startsWith("the topic prefix \"" + QString::fromUtf8(prefix.left(4))))
          << got[0].toStdString();
      EXPECT_TRUE(got[0].endsWith("; publishing stays off.")) << got[0].toStdString();
      EXPECT_LT(got[0].size(), 200);
    }
  }
  QFile log(broker.dir() + "/broker.log");
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_FALSE(log.readAll().contains("refused-logger")) << "the broker saw no connection";
  EXPECT_TRUE(Retained(broker.port()).empty());
  core.Shutdown();
}

}  // namespace
