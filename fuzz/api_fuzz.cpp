// What a client sends to the API, fuzzed: the first byte picks the method and the resource,
// then lines give the Cookie, Authorization, Origin and Host headers and the rest is the body.
// The parsing helpers and the access rules must answer every input without a crash, and never
// with success for a request that carries no valid session or token.
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "accounts/Accounts.h"
#include "web/ApiRequest.h"
#include "web/ApiService.h"

namespace {

web::ApiService& TheApi() {
  static QTemporaryDir dir;
  static std::unique_ptr<web::ApiService> api = [] {
    web::ApiSetup s;
    s.dbPath = dir.filePath("Climora.db");
    s.monotonicMs = [] { return qint64(0); };
    return std::make_unique<web::ApiService>(std::move(s));
  }();
  return *api;
}

// Sign-in and setup hash passwords (tens of milliseconds each): left to the unit tests.
const char* const kPaths[] = {"/api/v1/me",       "/api/v1/tokens", "/api/v1/tokens/1",
                              "/api/v1/accounts", "/api/v1/logout", "/api/v1/nothing"};
const char* const kMethods[] = {"GET", "POST", "PUT", "DELETE"};

QByteArray TakeLine(QByteArray& rest) {
  const qsizetype nl = rest.indexOf('\n');
  const QByteArray line = nl < 0 ? rest : rest.left(nl);
  rest = nl < 0 ? QByteArray() : rest.mid(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  QByteArray rest(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
  web::HttpRequest r;
  r.method = kMethods[data[0] & 3];
  r.path = QString::fromLatin1(kPaths[(data[0] >> 2) % 6]);
  r.headers["cookie"] = TakeLine(rest);
  r.headers["authorization"] = TakeLine(rest);
  r.headers["origin"] = TakeLine(rest);
  r.headers["host"] = TakeLine(rest);
  r.body = rest;
  r.loopback = (data[0] & 0x80) != 0;
  r.secure = (data[0] & 0x40) != 0;

  web::CookieValue(r.headers["cookie"], "climora_session");
  web::BearerToken(r.headers["authorization"]);
  web::SameOrigin(r);
  if (const std::optional<QJsonObject> o = web::JsonBody(r.body, nullptr)) {
    web::TextMember(*o, "user");
    web::TextMember(*o, "password");
  }
  const std::optional<web::HttpReply> reply = TheApi().Handle(r);
  if (!reply) std::abort();                         // every /api/v1/ path is answered
  if (reply->status < 400) std::abort();            // no account exists: nothing may succeed
  TheApi().GateRead(r);
  return 0;
}
