#pragma once
// The MQTT publishing settings and their stored form in the INI file (section "MQTT"). The user
// name and password are stored encrypted like the mail settings, with the same key source.
#include <QString>
#include <cstdint>

class IniFile;

struct MqttSettings {
  static constexpr int kPlainPort = 1883;
  static constexpr int kTlsPort = 8883;
  static constexpr int kMaxTopicPrefixBytes = 200;  // UTF-8 bytes

  bool enabled = false;
  QString host = QStringLiteral("localhost");
  int port = kPlainPort;
  bool tls = false;
  QString caFile;  // PEM file of the broker's CA; empty: the system's CA store. Always verified.
  QString clientId = DefaultClientId();
  QString user;  // empty: no login
  QString password;
  QString topicPrefix = DefaultTopicPrefix();
  bool discovery = false;  // Home Assistant discovery documents

  // "host:port", an IPv6 address in brackets ("[::1]:1883"), as the INI key BROKER holds it.
  QString Broker() const;
  // The broker as the publisher's database rows name it: Broker() with the host in lower case.
  QString BrokerKey() const;
  // Why publishing cannot run with these settings (a notice naming the bad value), or empty.
  QString Problem() const;
  // "climora/<host name>" and "climora-<host name>", with characters unfit for a topic level
  // replaced by "_".
  static QString DefaultTopicPrefix();
  static QString DefaultClientId();
};

// IV addends of the stored MQTT user name and password; distinct from the mail settings' ones.
inline constexpr uint8_t kMqttUserAddend = 0x93;
inline constexpr uint8_t kMqttPasswordAddend = 0xb7;

// A value that is missing, out of range or does not parse reads as its default; a topic prefix
// is kept as written, so that Problem() can name a bad one. keyError, when
// given, receives why the key file named in "MS"/"KEY_FILE" cannot be used (the user name and
// password then read as empty).
MqttSettings ReadMqttSettings(const IniFile& ini, QString* keyError = nullptr);
// Writes every key of section "MQTT". When the key file is unusable the stored user name and
// password are left as they are rather than written with another key.
void WriteMqttSettings(IniFile& ini, const MqttSettings& s, QString* keyError = nullptr);

// Parses "host", "host:port" or "[v6 address]:port"; false when the host part is unusable.
// A missing, unparsable or out-of-range port gives defaultPort.
bool ParseBroker(const QString& text, int defaultPort, QString& host, int& port);
// Why the topic prefix cannot be used (it quotes at most the prefix's start), or empty when it
// can: not empty, at most kMaxTopicPrefixBytes, valid UTF-8 without control characters, no
// wildcards, no leading "$", no empty level at either end.
QString TopicPrefixProblem(const QString& prefix);
