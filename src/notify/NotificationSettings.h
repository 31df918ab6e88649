#pragma once
// The notification settings: e-mail option, grouping and the four mail settings, with their
// stored form in the INI file (sections "MS" and "NEC").
#include <QString>
#include <cstdint>
#include <optional>

#include <array>

#include "notify/Channels.h"
#include "notify/Encryptor.h"
#include "notify/Escalation.h"

class IniFile;

enum MailOption { kDoNotSend = 0, kSendImmediately = 1, kSendOnConditions = 2 };
enum Grouping { kAllInOneEmail = 0, kEmailPerCondition = 1, kEmailPerEvent = 2 };

enum MailTls { kStartTls = 0, kImplicitTls = 1 };

struct MailSettings {
  QString host;      // "name", or the older "name:port"
  QString userName;  // empty: no authentication
  QString password;
  QString recipients;  // separated by ";" or ","
  // "MS"/"PORT": 1..65535, or 0 for the port of an older "name:port" host, else 25 (465 with
  // implicit TLS). "MS"/"TLS": kStartTls (STARTTLS required) or kImplicitTls (smtps). Mail is
  // never sent unencrypted.
  int port = 0;
  int tls = kStartTls;
};

struct NotificationSettings {
  int mailOption = kDoNotSend;
  int grouping = kAllInOneEmail;
  MailSettings mail;
  QString caFile;  // extra trusted CA certificates for a private mail server; empty: system store
  // Repeat and escalation of unacknowledged alarms: "NEC"/"REPEAT_MIN", "NEC"/"ESCALATE_MIN"
  // (0 to 1440 minutes, 0 off) and the second list, encrypted like the recipients, as "MS"/"P5".
  alarms::EscalationSettings escalation;
  // The webhook, ntfy and Telegram channels by channels::Kind: sections "CH_WEBHOOK", "CH_NTFY",
  // "CH_TELEGRAM" with ENABLED, EVENTS, URL, SECRET (encrypted like the mail password), CHAT_ID,
  // PRIORITY and TAGS.
  std::array<channels::ChannelSettings, channels::kKindCount> channels;

  bool SendingEnabled() const { return mailOption > kDoNotSend; }
  bool SendImmediately() const { return mailOption == kSendImmediately; }
  bool AllInOneEmail() const { return grouping == kAllInOneEmail; }
  bool EmailPerCondition() const { return grouping == kEmailPerCondition; }
  bool EmailPerEvent() const { return grouping == kEmailPerEvent; }
};

// IV addends of the four stored mail settings "P1" to "P4"; distinct, fixed for good.
inline constexpr uint8_t kHostAddend = 0x15;
inline constexpr uint8_t kUserNameAddend = 0x2b;
inline constexpr uint8_t kPasswordAddend = 0x47;
inline constexpr uint8_t kRecipientsAddend = 0x6c;
inline constexpr uint8_t kSecondRecipientsAddend = 0x83;  // "P5"
inline constexpr int kMaxEscalationMinutes = 1440;
inline constexpr uint8_t kChannelSecretAddend[] = {0x91, 0xa4, 0xb7};  // by channels::Kind

// Stored form: UTF-16LE code units plus a NUL unit, encrypted, as upper-case hexadecimal.
QString EncodeMailSetting(const Encryptor& enc, const QString& text, uint8_t addend);
// The text back; empty when the value is not hexadecimal or does not decrypt.
QString DecodeMailSetting(const Encryptor& enc, const QString& stored, uint8_t addend);

// Reads and writes the notification settings of one INI file. The cipher key comes from the key
// file that "MS"/"KEY_FILE" names (relative to the INI file's folder), else the built-in one.
class NotificationSettingsFile {
 public:
  explicit NotificationSettingsFile(IniFile& ini);

  NotificationSettings Read() const;
  // Writes "MS"/"P1".."P4", then "NEC"/"MAIL_CONFIG" and "NTF_CONFIG". When the key file is
  // unusable the stored mail settings are left as they are rather than written with another key.
  void Write(const NotificationSettings& s);
  // Writes only the repeat and escalation settings ("NEC"/"REPEAT_MIN", "ESCALATE_MIN", "MS"/"P5").
  void WriteEscalation(const alarms::EscalationSettings& e);
  // Writes one channel's settings (its secret only with a usable key).
  void WriteChannel(channels::Kind kind, const channels::ChannelSettings& c);
  // Why the named key file cannot be used; empty when the key is fine.
  const QString& keyError() const { return keyError_; }

 private:
  channels::ChannelSettings ReadChannel(channels::Kind kind) const;
  IniFile& ini_;
  std::optional<Encryptor> enc_;
  QString keyError_;
};
