// The channels against a real HTTP server on loopback: what the webhook, ntfy and the Telegram
// stand-in receive (the webhook's signature checked with the secret), the test-send answers,
// and a failing channel that retries, tells its failure once and its recovery once.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <mutex>

#include "HttpCatcher.h"
#include "support/TestUtil.h"
#include "notify/ChannelHub.h"

namespace {

using channels::Kind;

// The signature computed here on its own, from the bytes the server received.
QByteArray Signature(const QByteArray& secret, const QByteArray& body) {
  // HMAC-SHA256 of the body bytes as the server received them, keyed with the secret, hex-encoded
  // and prefixed "sha256=". It must match the header exactly.
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.constData(), int(secret.size()),
       reinterpret_cast<const unsigned char*>(body.constData()), size_t(body.size()), mac, &len);
  return "sha256=" + QByteArray(reinterpret_cast<const char*>(mac), int(len)).toHex();
}

// The hub may report notices from another thread, so both adding and reading take the lock, and
// Get returns a copy.
struct Notices {
  std::mutex lock;
  QStringList lines;
  void Add(const QString& s) {
    std::lock_guard<std::mutex> g(lock);
    lines << s;
  }
  QStringList Get() {
    std::lock_guard<std::mutex> g(lock);
    return lines;
  }
};

channels::Message Alarm() {
  return {channels::kAlarm, QStringLiteral("Fridge 2"),
          QStringLiteral("Alarm -> High limit exceeded (8.4 °C)"),
          QDateTime(QDate(2026, 3, 1), QTime(8, 0, 5))};
}

// Two messages go to three enabled channels. Webhook and Telegram take every event and get both
// messages, while ntfy takes only alarm and error and gets one, so 2 + 1 + 2 = 5 requests.
TEST(ChannelsTest, EachChannelDeliversWhatItsServerExpects) {
  HttpCatcher server;
  Notices notices;
  channels::ChannelHub hub([&](const QString& s) { notices.Add(s); });
  channels::ChannelSettings hook{
      true, channels::kAllEvents, server.Url("/hook"), QStringLiteral("s3cret"), {}, 3, {}};
  // The sixth field comes back as ntfy's priority header ("5") and the seventh as its tags header.
  // For Telegram the fifth field is the chat id.
  channels::ChannelSettings ntfy{
      true, channels::kAlarm | channels::kError,  server.Url("/climora-alarms"), {}, {},
      5,    QStringLiteral("warning,thermometer")};
  channels::ChannelSettings tg{true,
                               channels::kAllEvents,
                               server.Url("/tg/"),
                               QStringLiteral("123:ABC"),
                               QStringLiteral("-1001"),
                               3,
                               {}};
  server.Answer(200, R"({"ok":true,"result":{}})");
  hub.SetSettings(Kind::kWebhook, hook);
  hub.SetSettings(Kind::kNtfy, ntfy);
  hub.SetSettings(Kind::kTelegram, tg);
  hub.Post(Alarm());
  // An end message with no time; the checks below read only the first request of each path, which
  // is the alarm.
  hub.Post({channels::kEnd, QStringLiteral("Fridge 2"), QStringLiteral("Return"), {}});
  // Waiting for the hub to be idle as well as for five requests means no delivery is still running
  // when the requests are grouped by path.
  ASSERT_TRUE(WaitUntil([&] { return server.Requests().size() == 5 && hub.Idle(); }));

  std::map<QByteArray, std::vector<CaughtRequest>> byPath;
  for (const CaughtRequest& r : server.Requests()) byPath[r.path].push_back(r);
  ASSERT_EQ(byPath["/hook"].size(), 2u);
  const CaughtRequest& h = byPath["/hook"][0];
  EXPECT_EQ(h.method, "POST");
  EXPECT_EQ(h.headers.at("x-climora-signature"), Signature("s3cret", h.body));
  const QJsonObject o = QJsonDocument::fromJson(h.body).object();
  EXPECT_EQ(o.value("event").toString(), "alarm");
  EXPECT_EQ(o.value("device").toString(), "Fridge 2");
  // The time is sent as text with seconds and no fractional part.
  EXPECT_EQ(o.value("time").toString(), "2026-03-01 08:00:05");
  EXPECT_EQ(o.value("text").toString(), QStringLiteral("Alarm -> High limit exceeded (8.4 °C)"));

  ASSERT_EQ(byPath["/climora-alarms"].size(), 1u);  // the end is not among its events
  const CaughtRequest& n = byPath["/climora-alarms"][0];
  EXPECT_EQ(QString::fromUtf8(n.body), Alarm().text);
  EXPECT_EQ(n.headers.at("priority"), "5");
  EXPECT_EQ(n.headers.at("tags"), "warning,thermometer");
  // The title is a fixed prefix followed by the device name, and the body is the message text
  // alone.
  EXPECT_EQ(n.headers.at("title"), "Climora: Fridge 2");

  // The URL ends in "/", so "bot", the token and "/sendMessage" are appended to give this path.
  ASSERT_EQ(byPath["/tg/bot123:ABC/sendMessage"].size(), 2u);
  const QJsonObject t =
      QJsonDocument::fromJson(byPath["/tg/bot123:ABC/sendMessage"][0].body).object();
  EXPECT_EQ(t.value("chat_id").toString(), "-1001");
  EXPECT_TRUE(t.value("text").toString().startsWith("Fridge 2: Alarm"));
  // All three channels succeeded, so the hub told nothing.
  EXPECT_TRUE(notices.Get().isEmpty());
}

// Test is called with channels disabled and with no events, so neither flag gates a test send.
// Each case sets the server's answer first, and Test returns the result directly.
TEST(ChannelsTest, TestSendAnswersSuccessOrTheServersWords) {
  HttpCatcher server;
  channels::ChannelHub hub([](const QString&) {});
  channels::ChannelSettings tg{
      false, 0, server.Url(""), QStringLiteral("1:x"), QStringLiteral("42"), 3, {}};
  const struct {
    const char* name;
    Kind kind;
    channels::ChannelSettings s;
    int status;
    QByteArray answer;
    bool ok;
    const char* words;
  } cases[] = {
      {"webhook fine",
       Kind::kWebhook,
       {false, 0, server.Url("/h"), {}, {}, 3, {}},
       204,
       "",
       true,
       "sent"},
      {"webhook refused",
       Kind::kWebhook,
       {false, 0, server.Url("/h"), {}, {}, 3, {}},
       401,
       R"({"error":"bad signature"})",
       false,
       "HTTP 401: bad signature"},
      {"telegram refused", Kind::kTelegram, tg, 400,
       R"({"ok":false,"description":"Bad Request: chat not found"})", false,
       "HTTP 400: Bad Request: chat not found"},
      {"telegram fine", Kind::kTelegram, tg, 200, R"({"ok":true})", true, "sent"},
      {"no address",
       Kind::kNtfy,
       {false, 0, "ftp://x", {}, {}, 3, {}},
       200,
       "",
       false,
       "The address must begin with http:// or https://."},
  };
  // For an error status the words are "HTTP ", the status and the server's error or description
  // field. The ftp address is refused with a message before any request is made.
  for (const auto& c : cases) {
    server.Answer(c.status, c.answer);
    const channels::SendResult r = hub.Test(c.kind, c.s);
    EXPECT_EQ(r.ok, c.ok) << c.name;
    EXPECT_EQ(r.message.toStdString(), c.words) << c.name;
  }
}

TEST(ChannelsTest, AFailingChannelRetriesAndTellsFailureAndRecoveryOnce) {
  HttpCatcher server;
  Notices notices;
  // Under these settings each of the two posted alarms is tried three times against the 503
  // answer, giving six requests, but only one failure notice.
  channels::ChannelHub hub([&](const QString& s) { notices.Add(s); }, {2000, {10, 20}});
  hub.SetSettings(Kind::kNtfy, {true, channels::kAllEvents, server.Url("/t"), {}, {}, 3, {}});
  server.Answer(503, "busy");
  hub.Post(Alarm());
  hub.Post(Alarm());
  ASSERT_TRUE(WaitUntil([&] { return hub.Idle() && server.Requests().size() == 6; }));
  EXPECT_EQ(notices.Get(), QStringList{"ntfy notifications fail: HTTP 503: busy"});
  server.Answer(200, "{}");
  hub.Post(Alarm());
  hub.Post(Alarm());
  // After the server recovers, two more alarms add one request each (6 + 2 = 8), and the recovery
  // is told once.
  ASSERT_TRUE(WaitUntil([&] { return hub.Idle() && server.Requests().size() == 8; }));
  EXPECT_EQ(notices.Get(), (QStringList{"ntfy notifications fail: HTTP 503: busy",
                                        "ntfy notifications are sent again"}));
}

}  // namespace
