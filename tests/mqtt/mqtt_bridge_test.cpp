// The logger's core through the bridge to a real broker: a reading becomes the device's retained
// state, an error a null value, and a change of settings moves publishing to the new prefix
// while readings go on.
#include <gtest/gtest.h>

#include "core/LoggerCore.h"
#include "mqtt/MqttBridge.h"
#include "MqttTestDb.h"
#include "MqttTestPeers.h"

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
  EXPECT_TRUE(sub.On(QStringLiteral("bridge/one/device/1/state")).back().payload.contains(
      "\"value\":21.5"));
  EXPECT_TRUE(sub.On(QStringLiteral("bridge/one/device/2/state")).back().payload.contains(
      "\"value\":null"));

  bridge.Apply(On(broker.port(), QStringLiteral("bridge/two")));
  core.ApplyReading(Device(1, "Hall"), Reading::Measured(22.0), t.addSecs(1), tr);
  ASSERT_TRUE(sub.WaitForCount(QStringLiteral("bridge/two/device/1/state"), 1));
  EXPECT_TRUE(sub.On(QStringLiteral("bridge/two/device/1/state")).back().payload.contains(
      "\"value\":22"));
  EXPECT_FALSE(sub.On(QStringLiteral("bridge/one/status")).empty());
  EXPECT_EQ(sub.On(QStringLiteral("bridge/one/status")).back().payload, "offline")
      << "the old publisher said goodbye";
  core.Shutdown();
}

}  // namespace
