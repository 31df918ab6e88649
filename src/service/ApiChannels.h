#pragma once
// The notification channels under /api/v1/settings/channels (admin):
//
// GET  settings/channels -> {"webhook":Channel,"ntfy":Channel,"telegram":Channel}
//      Channel = {"enabled","events":["alarm","end","error","reminder","notice"],"url",
//      "secret_set","chat_id","priority","tags"}; the secret (webhook HMAC secret, ntfy token,
//      Telegram bot token) is write-only.
// PUT  settings/channels/{name} Channel (+ "secret"; without it the stored one stays) -> Channel;
//      422 {"field","message"} for a value the rules refuse.
// POST settings/channels/{name}/test (Channel members override the stored ones for this one
//      message) -> {"ok":bool,"message":"sent" or the server's words}.
#include <QString>
#include <functional>
#include <mutex>

#include "notify/NotificationSettings.h"
#include "web/ApiResource.h"

class ApiChannels : public web::ApiResource {
 public:
  // apply: hands changed settings to the running logger.
  ApiChannels(QString iniPath,
              std::function<void(channels::Kind, const channels::ChannelSettings&)> apply,
              web::ApiContext context);
  bool Owns(const QString& path) const override;
  web::HttpReply Handle(const web::HttpRequest& r, const web::ApiCaller& who) override;

 private:
  web::HttpReply Put(channels::Kind kind, const web::HttpRequest& r, const web::ApiCaller& who);
  web::HttpReply Test(channels::Kind kind, const web::HttpRequest& r);

  QString iniPath_;
  std::function<void(channels::Kind, const channels::ChannelSettings&)> apply_;
  web::ApiContext context_;
  std::mutex lock_;
};
