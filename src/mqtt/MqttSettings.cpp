/*
 * Reads, writes and checks the MQTT settings in INI section "MQTT". Flags accept only 0 or 1, and
 * ParseBroker splits the broker text. A relative CA file path resolves against the INI file's
 * folder. The user name and password are encoded with the mail settings' key source and their own
 * IV addends. TopicPrefixProblem decides whether publishing may start, and ReadMqttSettings keeps
 * a bad prefix so the notice can quote it.
 */
#include "mqtt/MqttSettings.h"

#include <mosquitto.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSysInfo>
#include <optional>

#include "common/IniFile.h"
#include "notify/NotificationSettings.h"

namespace {

const QString kSection = QStringLiteral("MQTT");

QString TopicSafe(QString text) {
  for (QChar& c : text)
    if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != '-' && c != '_' && c != '.') c = '_';
  return text.isEmpty() ? QStringLiteral("logger") : text;
}

// The same key source as the mail settings: the key file "MS"/"KEY_FILE" names, else the
// program's own key.
std::optional<Encryptor> SettingsEncryptor(const IniFile& ini, QString* keyError) {
  const QString keyFile =
      ini.ReadString(QStringLiteral("MS"), QStringLiteral("KEY_FILE")).trimmed();
  // With no KEY_FILE named, the program's default key is used and no error is possible.
  if (keyFile.isEmpty()) return Encryptor(CipherKey::Default());
  // A relative key file name resolves against the INI file's folder; an absolute one is used as
  // written.
  const QString path = QDir(QFileInfo(ini.path()).absolutePath()).absoluteFilePath(keyFile);
  QFile f(path);
  std::optional<CipherKey> key;
  // At most 4096 bytes are read. A file that cannot be opened, or text that does not parse, leaves
  // key empty and leads to the error path.
  if (f.open(QIODevice::ReadOnly)) key = CipherKey::FromText(f.read(4096));
  if (key) return Encryptor(*key);
  if (keyError)
    *keyError = QStringLiteral(
                    "The settings key file \"%1\" cannot be read or does not hold a "
                    "key and an IV of 32 hexadecimal digits each.")
                    .arg(QDir::toNativeSeparators(path));
  return std::nullopt;
}

// The start of a value for a notice: at most 32 characters, control characters shown as "?".
QString Quoted(const QString& text) {
  constexpr qsizetype kShown = 32;
  QString q = text.left(kShown);
  for (QChar& c : q)
    if (!c.isPrint() || c.isSurrogate()) c = '?';
  // A 40-character value shows its first 32 characters followed by ...", and a short value is
  // quoted whole.
  return '"' + q + (text.size() > kShown ? QStringLiteral("...\"") : QStringLiteral("\""));
}

// Valid UTF-8 as the broker takes it: no lone surrogates, no control characters, and no
// replacement character (an INI value whose bytes were not UTF-8 reads with those).
bool ValidTopicText(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  // A lone surrogate does not survive the round trip through UTF-8, so the comparison fails for
  // it. mosquitto_validate_utf8 then rejects control characters.
  return QString::fromUtf8(utf8) == text && !text.contains(QChar::ReplacementCharacter) &&
         mosquitto_validate_utf8(utf8.constData(), int(utf8.size())) == MOSQ_ERR_SUCCESS;
}

bool ReadFlag(const IniFile& ini, const char* key, bool def) {
  const int v = ini.ReadInt(kSection, QString::fromLatin1(key), def ? 1 : 0);
  // Any other number, such as ENABLED=2, reads as the default instead of counting as true.
  return v == 0 || v == 1 ? v == 1 : def;
}

}  // namespace

QString MqttSettings::DefaultTopicPrefix() {
  return QStringLiteral("climora/") + TopicSafe(QSysInfo::machineHostName());
}

QString MqttSettings::DefaultClientId() {
  return QStringLiteral("climora-") + TopicSafe(QSysInfo::machineHostName());
}

bool ParseBroker(const QString& text, int defaultPort, QString& host, int& port) {
  const QString t = text.trimmed();
  QString h = t;
  QString p;
  // "[::1]:1884" gives host "::1" and port 1884. An opening bracket with no closing one makes the
  // text unusable.
  if (t.startsWith('[')) {
    const qsizetype close = t.indexOf(']');
    if (close < 0) return false;
    h = t.mid(1, close - 1);
    if (t.mid(close + 1).startsWith(':')) p = t.mid(close + 2);
  } else if (t.count(':') == 1) {
    h = t.section(':', 0, 0);
    p = t.section(':', 1);
  }
  if (h.isEmpty() || h.contains(QRegularExpression(QStringLiteral("\\s")))) return false;
  bool ok = false;
  const int v = p.toInt(&ok);
  host = h;
  // A bad port, as in "host:abc" or "host:70000", still keeps the host, takes defaultPort and
  // returns true.
  port = ok && v >= 1 && v <= 65535 ? v : defaultPort;
  return true;
}

QString MqttSettings::Broker() const {
  // Bracketing a host that contains ':' lets ParseBroker read the stored value back the same way.
  const QString h = host.contains(':') ? '[' + host + ']' : host;
  return h + ':' + QString::number(port);
}

QString MqttSettings::BrokerKey() const {
  MqttSettings lower;
  lower.host = host.toLower();
  lower.port = port;
  return lower.Broker();
}

QString MqttSettings::Problem() const {
  return TopicPrefixProblem(topicPrefix);
}

QString TopicPrefixProblem(const QString& prefix) {
  if (prefix.isEmpty()) return QStringLiteral("the topic prefix is empty");
  QString why;
  // The limit counts UTF-8 bytes, so 100 two-byte characters already reach 200.
  if (prefix.toUtf8().size() > MqttSettings::kMaxTopicPrefixBytes)
    why = QStringLiteral("it is longer than %1 bytes").arg(MqttSettings::kMaxTopicPrefixBytes);
  else if (!ValidTopicText(prefix))
    why = QStringLiteral("it is not valid UTF-8 or holds a control character");
  else if (prefix.contains('+') || prefix.contains('#'))
    why = QStringLiteral("it holds the wildcard + or #");
  else if (prefix.startsWith('$'))
    why = QStringLiteral("it starts with $, which brokers keep for their own topics");
  else if (prefix.startsWith('/') || prefix.endsWith('/'))
    why = QStringLiteral("it starts or ends with /");
  if (why.isEmpty()) return {};
  return QStringLiteral("the topic prefix %1 cannot be used: %2").arg(Quoted(prefix), why);
}

MqttSettings ReadMqttSettings(const IniFile& ini, QString* keyError) {
  MqttSettings s;
  s.enabled = ReadFlag(ini, "ENABLED", s.enabled);
  s.tls = ReadFlag(ini, "TLS", s.tls);
  s.discovery = ReadFlag(ini, "DISCOVERY", s.discovery);
  // TLS is read first so that a BROKER value without a port gets 8883 with TLS and 1883 without
  // it.
  const int defPort = s.tls ? MqttSettings::kTlsPort : MqttSettings::kPlainPort;
  s.port = defPort;
  if (!ParseBroker(ini.ReadString(kSection, QStringLiteral("BROKER")), defPort, s.host, s.port))
    s.host = MqttSettings().host;
  s.caFile = ini.ReadString(kSection, QStringLiteral("CA_FILE")).trimmed();
  if (!s.caFile.isEmpty())
    s.caFile = QDir(QFileInfo(ini.path()).absolutePath()).absoluteFilePath(s.caFile);
  const QString id = ini.ReadString(kSection, QStringLiteral("CLIENT_ID")).trimmed();
  // A client id that is empty or longer than 128 characters keeps the host-name default.
  if (!id.isEmpty() && id.size() <= 128) s.clientId = id;
  const QString prefix = ini.ReadString(kSection, QStringLiteral("TOPIC_PREFIX")).trimmed();
  if (!prefix.isEmpty()) s.topicPrefix = prefix;  // a bad one is refused by Problem()
  // Without a usable key, the user name and password stay empty and keyError says why.
  if (const std::optional<Encryptor> enc = SettingsEncryptor(ini, keyError)) {
    s.user =
        DecodeMailSetting(*enc, ini.ReadString(kSection, QStringLiteral("P1")), kMqttUserAddend);
    s.password = DecodeMailSetting(*enc, ini.ReadString(kSection, QStringLiteral("P2")),
                                   kMqttPasswordAddend);
  }
  return s;
}

void WriteMqttSettings(IniFile& ini, const MqttSettings& s, QString* keyError) {
  ini.WriteInt(kSection, QStringLiteral("ENABLED"), s.enabled ? 1 : 0);
  ini.WriteString(kSection, QStringLiteral("BROKER"), s.Broker());
  ini.WriteInt(kSection, QStringLiteral("TLS"), s.tls ? 1 : 0);
  ini.WriteString(kSection, QStringLiteral("CA_FILE"), s.caFile);
  ini.WriteString(kSection, QStringLiteral("CLIENT_ID"), s.clientId);
  ini.WriteString(kSection, QStringLiteral("TOPIC_PREFIX"), s.topicPrefix);
  ini.WriteInt(kSection, QStringLiteral("DISCOVERY"), s.discovery ? 1 : 0);
  // When no key can be built, P1 and P2 are not written, so the values already stored keep their
  // old key.
  if (const std::optional<Encryptor> enc = SettingsEncryptor(ini, keyError)) {
    ini.WriteString(kSection, QStringLiteral("P1"),
                    EncodeMailSetting(*enc, s.user, kMqttUserAddend));
    ini.WriteString(kSection, QStringLiteral("P2"),
                    EncodeMailSetting(*enc, s.password, kMqttPasswordAddend));
  }
  ini.Flush();
}
