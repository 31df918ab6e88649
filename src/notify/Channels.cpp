/*
 * Turns a message and a channel's settings into one HTTP POST and sends it with libcurl, reporting
 * success or the reason for failure. BuildRequest shapes the URL, headers and body for each kind.
 * CheckSettings tells whether the settings can be sent at all, and Send performs the transfer and
 * judges the answer. The helpers give the fixed names of kinds and events that appear in request
 * bodies and in stored settings.
 */
#include "notify/Channels.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <algorithm>

#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

namespace channels {

namespace {

// Keeps only about the first 4096 bytes of the answer, which is enough for an error text. It still
// returns the full size so that libcurl goes on reading instead of failing the transfer.
size_t Collect(char* data, size_t size, size_t n, void* out) {
  auto* body = static_cast<QByteArray*>(out);
  if (body->size() < 4096) body->append(data, qsizetype(size * n));
  return size * n;
}

// Builds the failure text from the status and the answer. A Telegram "description", or otherwise a
// JSON "error", wins over the raw body, which is trimmed and cut to 300 characters. A 401 with
// {"error":"unauthorized"} gives "HTTP 401: unauthorized"; an empty answer gives just "HTTP 401".
QString ServerWords(Kind kind, long status, const QByteArray& answer) {
  QString words = QString::fromUtf8(answer).trimmed().left(300);
  const QJsonObject o = QJsonDocument::fromJson(answer).object();
  if (kind == Kind::kTelegram && o.contains(QLatin1String("description")))
    words = o.value(QLatin1String("description")).toString();
  else if (o.contains(QLatin1String("error")))
    words = o.value(QLatin1String("error")).toString();
  return QStringLiteral("HTTP %1%2")
      .arg(status)
      .arg(words.isEmpty() ? QString() : QStringLiteral(": ") + words);
}

}  // namespace

const char* KindName(Kind k) {
  switch (k) {
    case Kind::kWebhook:
      return "webhook";
    case Kind::kNtfy:
      return "ntfy";
    case Kind::kTelegram:
      return "telegram";
  }
  // Reached only for a value outside the enum.
  return "";
}

// The match against KindName is exact and case-sensitive; out is left unchanged when no kind
// matches.
bool KindFromName(const QString& name, Kind& out) {
  for (Kind k : {Kind::kWebhook, Kind::kNtfy, Kind::kTelegram})
    if (name == QLatin1String(KindName(k))) {
      out = k;
      return true;
    }
  return false;
}

QString EventName(int event) {
  switch (event) {
    case kAlarm:
      return QStringLiteral("alarm");
    case kEnd:
      return QStringLiteral("end");
    case kError:
      return QStringLiteral("error");
    case kReminder:
      return QStringLiteral("reminder");
    case kNotice:
      return QStringLiteral("notice");
    // 0, and any value that is not a single known bit, reads as "test".
    default:
      return QStringLiteral("test");
  }
}

// The SHA-256 MAC is 32 bytes, so the result is 64 lower-case hex characters.
QByteArray HmacSha256Hex(const QByteArray& key, const QByteArray& body) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.constData(), int(key.size()),
       reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()), mac, &len);
  return QByteArray(reinterpret_cast<const char*>(mac), int(len)).toHex();
}

Request BuildRequest(Kind kind, const ChannelSettings& s, const Message& m) {
  Request r;
  const QString when = m.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  switch (kind) {
    case Kind::kWebhook: {
      r.url = s.url.trimmed().toUtf8();
      r.body = QJsonDocument(QJsonObject{{QStringLiteral("source"), QStringLiteral("climora")},
                                         {QStringLiteral("event"), EventName(m.event)},
                                         {QStringLiteral("device"), m.device},
                                         {QStringLiteral("text"), m.text},
                                         {QStringLiteral("time"), when}})
                   .toJson(QJsonDocument::Compact);
      r.headers.push_back({"Content-Type", "application/json"});
      if (!s.secret.isEmpty())
        r.headers.push_back(
            {"X-Climora-Signature", "sha256=" + HmacSha256Hex(s.secret.toUtf8(), r.body)});
      break;
    }
    case Kind::kNtfy: {
      r.url = s.url.trimmed().toUtf8();
      r.body = m.text.toUtf8();
      const QString title =
          m.device.isEmpty() ? QStringLiteral("Climora") : QStringLiteral("Climora: ") + m.device;
      r.headers.push_back({"Title", title.toUtf8()});
      // An out-of-range priority is clamped, so 0 is sent as 1 and 9 as 5.
      r.headers.push_back({"Priority", QByteArray::number(std::clamp(s.priority, 1, 5))});
      if (!s.tags.trimmed().isEmpty()) r.headers.push_back({"Tags", s.tags.trimmed().toUtf8()});
      if (!s.secret.isEmpty())
        r.headers.push_back({"Authorization", "Bearer " + s.secret.toUtf8()});
      break;
    }
    case Kind::kTelegram: {
      QString base = s.url.trimmed().isEmpty() ? QLatin1String(kTelegramBase) : s.url.trimmed();
      while (base.endsWith(QLatin1Char('/'))) base.chop(1);
      r.url = (base + QStringLiteral("/bot") + s.secret + QStringLiteral("/sendMessage")).toUtf8();
      const QString text = m.device.isEmpty() ? m.text : m.device + QStringLiteral(": ") + m.text;
      r.body = QJsonDocument(QJsonObject{{QStringLiteral("chat_id"), s.chatId},
                                         {QStringLiteral("text"), text}})
                   .toJson(QJsonDocument::Compact);
      r.headers.push_back({"Content-Type", "application/json"});
      break;
    }
  }
  return r;
}

QString CheckSettings(Kind kind, const ChannelSettings& s) {
  const QString url = s.url.trimmed();
  if (kind != Kind::kTelegram || !url.isEmpty())
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://")))
      return QStringLiteral("The address must begin with http:// or https://.");
  if (kind == Kind::kTelegram && (s.secret.isEmpty() || s.chatId.trimmed().isEmpty()))
    return QStringLiteral("A Telegram bot needs its token and a chat id.");
  if (s.priority < 1 || s.priority > 5)
    return QStringLiteral("The ntfy priority is a number from 1 to 5.");
  return {};
}

SendResult Send(Kind kind, const Request& r, int timeoutMs) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return {false, QStringLiteral("libcurl cannot start a transfer")};
  curl_slist* list = nullptr;
  std::vector<QByteArray> lines;
  for (const auto& [name, value] : r.headers) {
    lines.push_back(name + ": " + value);
    list = curl_slist_append(list, lines.back().constData());
  }
  // An empty "Expect:" header stops libcurl from sending "Expect: 100-continue" and then waiting
  // for the server's go-ahead.
  list = curl_slist_append(list, "Expect:");
  QByteArray answer;
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, r.url.constData());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.constData());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeoutMs));
  // With signals off, libcurl's timeouts do not rely on signals, which matters because transfers
  // run on worker threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  // A transfer that fails or times out gives libcurl's error text. Otherwise the HTTP status
  // decides, and Telegram must also answer with "ok": true, even on a 2xx status.
  const CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(list);
  if (rc != CURLE_OK) return {false, QString::fromUtf8(curl_easy_strerror(rc))};
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return {false, ServerWords(kind, status, answer)};
  if (kind == Kind::kTelegram &&
      !QJsonDocument::fromJson(answer).object().value(QLatin1String("ok")).toBool())
    return {false, ServerWords(kind, status, answer)};
  return {true, QStringLiteral("sent")};
}

}  // namespace channels
