/*
 * Reads and writes the notification settings in an INI file, storing each text setting (host, user
 * name, password, both recipient lists, channel secrets) encrypted. EncodeMailSetting turns a text
 * into UTF-16LE units plus a zero unit, encrypts it with that setting's own IV addend and stores
 * upper-case hex; DecodeMailSetting reverses these steps. NotificationSettingsFile chooses its
 * Encryptor once, in the constructor: either from the key file named by "MS"/"KEY_FILE" or the
 * default key. When a named key file is unusable, enc_ stays empty, Read leaves the encrypted
 * settings empty and every writer skips them. Numeric values are reset or clamped to their allowed
 * ranges as they are read.
 */
#include "notify/NotificationSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "common/IniFile.h"

namespace {

// "MS" holds the key file, the encrypted P1 to P5, PORT, TLS and CA_FILE; "NEC" holds MAIL_CONFIG,
// NTF_CONFIG and the escalation minutes.
const QString kMs = QStringLiteral("MS");
const QString kNec = QStringLiteral("NEC");

// An odd length is refused because fromHex pairs digits into bytes: "ABC" fails and "0a1F" passes.
// An empty text passes, so callers test for empty themselves.
bool IsHexText(const QString& s) {
  if (s.size() % 2 != 0) return false;
  for (QChar c : s)
    if (!c.isDigit() && !(c >= 'A' && c <= 'F') && !(c >= 'a' && c <= 'f')) return false;
  return true;
}

// Anything outside 0..2 becomes 0 (kDoNotSend or kAllInOneEmail), so 3 or -1 reads as 0.
int InRange(int v) {
  return v < 0 || v > 2 ? 0 : v;
}

}  // namespace

// Each QChar goes out low byte first, so "Ab" becomes 41 00 62 00 followed by the two-byte zero
// terminator. When Crypt fails the result is an empty string, and that empty string is what Write
// stores.
QString EncodeMailSetting(const Encryptor& enc, const QString& text, uint8_t addend) {
  QByteArray plain;
  plain.reserve((text.size() + 1) * 2);
  for (QChar c : text) {
    plain.append(char(c.unicode() & 0xff));
    plain.append(char(c.unicode() >> 8));
  }
  plain.append(2, '\0');
  const std::optional<QByteArray> cipher = enc.Crypt(true, plain, addend);
  return cipher ? QString::fromLatin1(cipher->toHex().toUpper()) : QString();
}

QString DecodeMailSetting(const Encryptor& enc, const QString& stored, uint8_t addend) {
  // Surrounding whitespace in the INI value is ignored, but any other non-hex text decodes to an
  // empty string.
  const QString t = stored.trimmed();
  if (t.isEmpty() || !IsHexText(t)) return {};
  const std::optional<QByteArray> plain =
      enc.Crypt(false, QByteArray::fromHex(t.toLatin1()), addend);
  if (!plain) return {};
  QString text;
  // Units are rebuilt from byte pairs up to the first zero unit; a lone last byte and everything
  // after the terminator are dropped.
  for (qsizetype i = 0; i + 1 < plain->size(); i += 2) {
    const char16_t unit = char16_t(uint8_t(plain->at(i)) | (uint8_t(plain->at(i + 1)) << 8));
    if (unit == 0) break;
    text.append(QChar(unit));
  }
  return text;
}

// With no KEY_FILE entry the default key is used. A named file that fails to open or parse leaves
// enc_ empty and sets keyError_, without falling back to the default key.
NotificationSettingsFile::NotificationSettingsFile(IniFile& ini) : ini_(ini) {
  const QString keyFile = ini_.ReadString(kMs, QStringLiteral("KEY_FILE")).trimmed();
  if (keyFile.isEmpty()) {
    enc_.emplace(CipherKey::Default());
    return;
  }
  // A relative name is resolved against the INI file's folder, so "keys/k.txt" beside
  // "/cfg/app.ini" becomes "/cfg/keys/k.txt"; only the first 4096 bytes are read.
  const QString path = QDir(QFileInfo(ini_.path()).absolutePath()).absoluteFilePath(keyFile);
  QFile f(path);
  std::optional<CipherKey> key;
  if (f.open(QIODevice::ReadOnly)) key = CipherKey::FromText(f.read(4096));
  if (key)
    enc_.emplace(*key);
  else
    keyError_ = QStringLiteral(
                    "The mail settings key file \"%1\" cannot be read or does not "
                    "hold a key and an IV of 32 hexadecimal digits each.")
                    .arg(QDir::toNativeSeparators(path));
}

NotificationSettings NotificationSettingsFile::Read() const {
  NotificationSettings s;
  // Without a usable key the five encrypted settings keep their empty defaults.
  if (enc_) {
    auto read = [&](const char* key, uint8_t addend) {
      return DecodeMailSetting(*enc_, ini_.ReadString(kMs, QString::fromLatin1(key)), addend);
    };
    s.mail.host = read("P1", kHostAddend);
    s.mail.userName = read("P2", kUserNameAddend);
    s.mail.password = read("P3", kPasswordAddend);
    s.mail.recipients = read("P4", kRecipientsAddend);
    s.escalation.secondRecipients = read("P5", kSecondRecipientsAddend);
  }
  auto minutes = [&](const char* key) {
    const int m = ini_.ReadInt(kNec, QString::fromLatin1(key), 0);
    // Minutes outside 0..1440 read as 0, meaning off, so 2000 becomes 0.
    return m >= 0 && m <= kMaxEscalationMinutes ? m : 0;
  };
  for (int i = 0; i < channels::kKindCount; ++i)
    s.channels[size_t(i)] = ReadChannel(channels::Kind(i));
  s.escalation.repeatMinutes = minutes("REPEAT_MIN");
  s.escalation.escalateMinutes = minutes("ESCALATE_MIN");
  const int port = ini_.ReadInt(kMs, QStringLiteral("PORT"), 0);
  // An out-of-range or missing port reads as 0, so 70000 becomes 0.
  s.mail.port = port >= 1 && port <= 65535 ? port : 0;
  // Any stored value other than kImplicitTls, for example 7, reads as kStartTls.
  s.mail.tls = ini_.ReadInt(kMs, QStringLiteral("TLS"), kStartTls) == kImplicitTls ? kImplicitTls
                                                                                   : kStartTls;
  s.caFile = ini_.ReadString(kMs, QStringLiteral("CA_FILE")).trimmed();
  // A relative CA file name is resolved against the INI file's folder, the same way as the key
  // file.
  if (!s.caFile.isEmpty())
    s.caFile = QDir(QFileInfo(ini_.path()).absolutePath()).absoluteFilePath(s.caFile);
  s.grouping = InRange(ini_.ReadInt(kNec, QStringLiteral("NTF_CONFIG"), 0));
  s.mailOption = InRange(ini_.ReadInt(kNec, QStringLiteral("MAIL_CONFIG"), 0));
  // Sending immediately knows no conditions, so it cannot mail per condition; with the other
  // options a stored choice of one mail per condition is kept.
  if (s.grouping == kEmailPerCondition && s.mailOption == kSendImmediately)
    s.grouping = kAllInOneEmail;
  return s;
}

// P5 is written by WriteEscalation and the channels by WriteChannel. Without a key, P1 to P4 are
// not touched, so existing ciphertexts survive.
void NotificationSettingsFile::Write(const NotificationSettings& s) {
  if (enc_) {
    ini_.WriteString(kMs, QStringLiteral("P1"), EncodeMailSetting(*enc_, s.mail.host, kHostAddend));
    ini_.WriteString(kMs, QStringLiteral("P2"),
                     EncodeMailSetting(*enc_, s.mail.userName, kUserNameAddend));
    ini_.WriteString(kMs, QStringLiteral("P3"),
                     EncodeMailSetting(*enc_, s.mail.password, kPasswordAddend));
    ini_.WriteString(kMs, QStringLiteral("P4"),
                     EncodeMailSetting(*enc_, s.mail.recipients, kRecipientsAddend));
  }
  ini_.WriteInt(kMs, QStringLiteral("PORT"), s.mail.port);
  ini_.WriteInt(kMs, QStringLiteral("TLS"), s.mail.tls);
  ini_.WriteInt(kNec, QStringLiteral("MAIL_CONFIG"), s.mailOption);
  ini_.WriteInt(kNec, QStringLiteral("NTF_CONFIG"), s.grouping);
  WriteEscalation(s.escalation);
  for (int i = 0; i < channels::kKindCount; ++i)
    WriteChannel(channels::Kind(i), s.channels[size_t(i)]);
}

namespace {
QString ChannelSection(channels::Kind kind) {
  // The section is "CH_" plus the upper-cased kind name; a name "ntfy" would give "CH_NTFY".
  return QStringLiteral("CH_") + QString::fromLatin1(channels::KindName(kind)).toUpper();
}
}  // namespace

channels::ChannelSettings NotificationSettingsFile::ReadChannel(channels::Kind kind) const {
  const QString sec = ChannelSection(kind);
  channels::ChannelSettings c;
  c.enabled = ini_.ReadInt(sec, QStringLiteral("ENABLED"), 0) != 0;
  // A missing EVENTS entry means all events; unknown bits are masked off.
  c.events =
      ini_.ReadInt(sec, QStringLiteral("EVENTS"), channels::kAllEvents) & channels::kAllEvents;
  c.url = ini_.ReadString(sec, QStringLiteral("URL")).trimmed();
  if (enc_)
    c.secret = DecodeMailSetting(*enc_, ini_.ReadString(sec, QStringLiteral("SECRET")),
                                 kChannelSecretAddend[int(kind)]);
  c.chatId = ini_.ReadString(sec, QStringLiteral("CHAT_ID")).trimmed();
  // Priority defaults to 3 and is clamped to 1..5, so 9 becomes 5 and 0 becomes 1.
  c.priority = std::clamp(ini_.ReadInt(sec, QStringLiteral("PRIORITY"), 3), 1, 5);
  c.tags = ini_.ReadString(sec, QStringLiteral("TAGS")).trimmed();
  return c;
}

// Values are written as given, without the range checks ReadChannel applies; the secret is written
// only when a key is usable.
void NotificationSettingsFile::WriteChannel(channels::Kind kind,
                                            const channels::ChannelSettings& c) {
  const QString sec = ChannelSection(kind);
  ini_.WriteInt(sec, QStringLiteral("ENABLED"), c.enabled ? 1 : 0);
  ini_.WriteInt(sec, QStringLiteral("EVENTS"), c.events);
  ini_.WriteString(sec, QStringLiteral("URL"), c.url);
  if (enc_)
    ini_.WriteString(sec, QStringLiteral("SECRET"),
                     EncodeMailSetting(*enc_, c.secret, kChannelSecretAddend[int(kind)]));
  ini_.WriteString(sec, QStringLiteral("CHAT_ID"), c.chatId);
  ini_.WriteInt(sec, QStringLiteral("PRIORITY"), c.priority);
  ini_.WriteString(sec, QStringLiteral("TAGS"), c.tags);
}

void NotificationSettingsFile::WriteEscalation(const alarms::EscalationSettings& e) {
  // P5 is skipped without a key, the same as P1 to P4 in Write.
  if (enc_)
    ini_.WriteString(kMs, QStringLiteral("P5"),
                     EncodeMailSetting(*enc_, e.secondRecipients, kSecondRecipientsAddend));
  ini_.WriteInt(kNec, QStringLiteral("REPEAT_MIN"), e.repeatMinutes);
  ini_.WriteInt(kNec, QStringLiteral("ESCALATE_MIN"), e.escalateMinutes);
}
