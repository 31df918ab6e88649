/*
 * Serves the admin API for the three notification channels. Handle checks the admin role, holds
 * lock_ for the whole request and routes by path. The collection path lists every kind as read
 * from the INI file. A kind's path with PUT goes to Put, and with /test and POST it goes to Test.
 * Put and Test both start from that kind's stored settings and lay the body's members over them
 * with Merge. Only Put writes the result, hands it to apply_ and records it in the audit trail,
 * and ChannelJson is the outward form of a channel for GET and PUT alike.
 */
#include "service/ApiChannels.h"

#include <QJsonArray>
#include <QRegularExpression>

#include "accounts/Audit.h"
#include "common/IniFile.h"
#include "notify/ChannelHub.h"
#include "web/ApiReplies.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace {

const QString kAll = QStringLiteral("/api/v1/settings/channels");
// Only the three kind names match. Capture 1 is the kind and capture 2 is "/test" or empty, so
// ".../ntfy" is a PUT target and ".../ntfy/test" is a test.
const QRegularExpression kOne(
    QStringLiteral("^/api/v1/settings/channels/(webhook|ntfy|telegram)(/test)?$"));
// The names in the "events" array that ChannelJson writes come out in this order.
const int kEventBits[] = {channels::kAlarm, channels::kEnd, channels::kError, channels::kReminder,
                          channels::kNotice};

// The secret never leaves: secret_set only says whether one is stored. Example: events holding the
// alarm and error bits give ["alarm","error"].
QJsonObject ChannelJson(const channels::ChannelSettings& c) {
  QJsonArray events;
  for (int bit : kEventBits)
    if (c.events & bit) events.append(channels::EventName(bit));
  return {
      {QStringLiteral("enabled"), c.enabled}, {QStringLiteral("events"), events},
      {QStringLiteral("url"), c.url},         {QStringLiteral("secret_set"), !c.secret.isEmpty()},
      {QStringLiteral("chat_id"), c.chatId},  {QStringLiteral("priority"), c.priority},
      {QStringLiteral("tags"), c.tags}};
}

// Applies the members present in o to c; the refused member's name and why, else empty.
std::pair<QString, QString> Merge(const QJsonObject& o, channels::ChannelSettings& c) {
  // A missing member keeps the stored text, a present non-string is refused, and a string is
  // stored trimmed.
  auto text = [&](const char* name, QString& into) {
    const QJsonValue v = o.value(QLatin1String(name));
    if (v.isUndefined()) return true;
    if (!v.isString()) return false;
    into = v.toString().trimmed();
    return true;
  };
  if (o.contains(QLatin1String("enabled"))) {
    if (!o.value(QLatin1String("enabled")).isBool()) return {"enabled", "true or false"};
    c.enabled = o.value(QLatin1String("enabled")).toBool();
  }
  if (o.contains(QLatin1String("events"))) {
    // A present events member replaces the whole set rather than adding to it, so [] turns every
    // event off, and the first unknown name refuses the body.
    c.events = 0;
    for (const QJsonValue& e : o.value(QLatin1String("events")).toArray()) {
      int bit = 0;
      for (int b : kEventBits)
        if (e.toString() == channels::EventName(b)) bit = b;
      if (bit == 0) return {"events", "alarm, end, error, reminder or notice"};
      c.events |= bit;
    }
  }
  if (!text("url", c.url)) return {"url", "a text"};
  if (!text("secret", c.secret)) return {"secret", "a text"};
  if (!text("chat_id", c.chatId)) return {"chat_id", "a text"};
  if (!text("tags", c.tags)) return {"tags", "a text"};
  if (o.contains(QLatin1String("priority"))) {
    const QJsonValue p = o.value(QLatin1String("priority"));
    // Both the range test and the whole-number test must hold: 3 passes, while 0, 6 and 2.5 are
    // refused.
    if (!p.isDouble() || p.toInt() < 1 || p.toInt() > 5 || p.toDouble() != double(p.toInt()))
      return {"priority", "a whole number from 1 to 5"};
    c.priority = p.toInt();
  }
  return {};
}

}  // namespace

ApiChannels::ApiChannels(
    QString iniPath, std::function<void(channels::Kind, const channels::ChannelSettings&)> apply,
    web::ApiContext context)
    : iniPath_(std::move(iniPath)), apply_(std::move(apply)), context_(std::move(context)) {}

bool ApiChannels::Owns(const QString& path) const {
  return path == kAll || kOne.match(path).hasMatch();
}

web::HttpReply ApiChannels::Handle(const web::HttpRequest& r, const web::ApiCaller& who) {
  if (auto refused = web::RequireRole(who, accounts::Role::kAdmin)) return *refused;
  // One lock covers reads, writes and tests, so a PUT and a test never interleave on the INI file.
  std::lock_guard<std::mutex> g(lock_);
  if (r.path == kAll) {
    if (r.method != "GET") return web::ErrorReply(405, QStringLiteral("Use GET."));
    IniFile ini(iniPath_);
    const NotificationSettings s = NotificationSettingsFile(ini).Read();
    QJsonObject all;
    // Every kind from 0 to kKindCount - 1 appears under its name, enabled or not.
    for (int i = 0; i < channels::kKindCount; ++i)
      all.insert(QLatin1String(channels::KindName(channels::Kind(i))),
                 ChannelJson(s.channels[size_t(i)]));
    return web::JsonReply(200, all);
  }
  const QRegularExpressionMatch m = kOne.match(r.path);
  channels::Kind kind;
  // Owns has already matched the path against kOne, so capture 1 holds one of the three names.
  channels::KindFromName(m.captured(1), kind);
  if (!m.captured(2).isEmpty()) {
    if (r.method != "POST") return web::ErrorReply(405, QStringLiteral("Use POST."));
    return Test(kind, r);
  }
  if (r.method != "PUT") return web::ErrorReply(405, QStringLiteral("Use PUT."));
  return Put(kind, r, who);
}

web::HttpReply ApiChannels::Put(channels::Kind kind, const web::HttpRequest& r,
                                const web::ApiCaller& who) {
  QString why;
  const std::optional<QJsonObject> body = web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  IniFile ini(iniPath_);
  NotificationSettingsFile file(ini);
  // A key problem in the settings file refuses any change with 409 before anything is written.
  if (!file.keyError().isEmpty()) return web::ErrorReply(409, file.keyError());
  channels::ChannelSettings c = file.Read().channels[size_t(kind)];
  const auto [field, message] = Merge(*body, c);
  if (!field.isEmpty()) return web::FieldError(field, QStringLiteral("Give ") + message + '.');
  // A disabled channel without a URL is stored unchecked, so a half-filled channel can be saved
  // while off.
  if (c.enabled || !c.url.isEmpty()) {
    const QString bad = channels::CheckSettings(kind, c);
    // CheckSettings returns words, not a field, so the field is picked from them. A message naming
    // the priority points at priority, and one naming the address points at url. Otherwise an
    // empty secret is blamed first, else chat_id.
    if (!bad.isEmpty())
      return web::FieldError(bad.contains(QLatin1String("priority"))  ? QStringLiteral("priority")
                             : bad.contains(QLatin1String("address")) ? QStringLiteral("url")
                             : c.secret.isEmpty()                     ? QStringLiteral("secret")
                                                                      : QStringLiteral("chat_id"),
                             bad);
  }
  // The settings are written and flushed first, then applied to the running logger, then audited,
  // so the logger and the trail only see what was stored.
  file.WriteChannel(kind, c);
  ini.Flush();
  apply_(kind, c);
  if (context_.audit)
    context_.audit({who.account.name, QLatin1String(accounts::kActionSettingsChange),
                    QStringLiteral("settings/channels/") + QLatin1String(channels::KindName(kind)),
                    accounts::RedactSecrets(*body)});
  return web::JsonReply(200, ChannelJson(c));
}

web::HttpReply ApiChannels::Test(channels::Kind kind, const web::HttpRequest& r) {
  QString why;
  // An empty body tests the stored settings as they are. Members given override them for this one
  // message only, and nothing is written.
  const std::optional<QJsonObject> body =
      r.body.trimmed().isEmpty() ? QJsonObject() : web::JsonBody(r.body, &why);
  if (!body) return web::ErrorReply(400, why);
  IniFile ini(iniPath_);
  channels::ChannelSettings c = NotificationSettingsFile(ini).Read().channels[size_t(kind)];
  const auto [field, message] = Merge(*body, c);
  if (!field.isEmpty()) return web::FieldError(field, QStringLiteral("Give ") + message + '.');
  // The send runs inside this request with lock_ held, so other channel requests wait until it
  // returns. The reply is 200 even for a failed send, and ok and message carry the outcome.
  const channels::SendResult res = channels::ChannelHub::TestSend(kind, c, 10000);
  return web::JsonReply(200,
                        {{QStringLiteral("ok"), res.ok}, {QStringLiteral("message"), res.message}});
}
