#pragma once
// The notification channels beside mail: a webhook, ntfy and a Telegram bot, sent with libcurl.
//
// Webhook: POST of {"source":"climora","event","device","text","time"} (compact JSON, UTF-8) to
// its URL with "Content-Type: application/json" and, when a secret is set,
// "X-Climora-Signature: sha256=<hex>", the lower-case hex HMAC-SHA256 of the exact body bytes
// with the secret's UTF-8 bytes as key. ntfy: POST of the text to the topic URL with the headers
// Title, Priority (1..5) and Tags, and "Authorization: Bearer <token>" when a token is set.
// Telegram: POST of {"chat_id","text"} to <base>/bot<token>/sendMessage; its answer's
// "description" is the server's words on a refusal.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <utility>
#include <vector>

namespace channels {

enum class Kind { kWebhook, kNtfy, kTelegram };
inline constexpr int kKindCount = 3;
const char* KindName(Kind k);  // "webhook", "ntfy", "telegram"
bool KindFromName(const QString& name, Kind& out);

// Which events a channel carries (a bit set).
enum Event : int {
  kAlarm = 1,     // a high or low alarm began (after its delay)
  kEnd = 2,       // an alarm ended
  kError = 4,     // a communication or sensor error began
  kReminder = 8,  // repeat and escalation of an unacknowledged alarm
  kNotice = 16,   // the logger's own notices (database, logging)
  kAllEvents = 31,
};

struct ChannelSettings {
  bool enabled = false;
  int events = kAllEvents;
  QString url;       // webhook URL, ntfy topic URL, Telegram base address
  QString secret;    // webhook HMAC secret, ntfy access token, Telegram bot token
  QString chatId;    // Telegram
  int priority = 3;  // ntfy, 1..5
  QString tags;      // ntfy, comma separated
};

inline const char* const kTelegramBase = "https://api.telegram.org";

struct Message {
  int event = kAlarm;  // one Event bit; 0 for a test message
  QString device;
  QString text;
  QDateTime time;
};

struct Request {
  QByteArray url;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
  QByteArray body;
};

QString EventName(int event);  // "alarm", "end", "error", "reminder", "notice", "test"
QByteArray HmacSha256Hex(const QByteArray& key, const QByteArray& body);
Request BuildRequest(Kind kind, const ChannelSettings& s, const Message& m);
// Why the settings cannot send; empty when they can.
QString CheckSettings(Kind kind, const ChannelSettings& s);

struct SendResult {
  bool ok = false;
  QString message;  // "sent", or the server's words, or the transfer error
};
// One POST, bounded by timeoutMs. Any thread.
SendResult Send(Kind kind, const Request& r, int timeoutMs);

}  // namespace channels
