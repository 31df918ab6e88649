#pragma once
// One connection to the broker of the MQTT settings, to tell whether they work: TLS, user name
// and password as the publisher uses them, then a clean disconnect. Nothing is published.
#include <QString>

#include "mqtt/MqttSettings.h"

// Empty when the broker accepted the connection within timeoutMs, else why not in the library's
// or the broker's words.
QString CheckBrokerConnection(const MqttSettings& s, int timeoutMs);
