#pragma once
// Reading what a client sends to the API: cookies, the bearer token, the origin and JSON bodies.
// Outside input: every function takes any bytes and never fails other than by saying so.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "web/HttpExchange.h"

namespace web {

// The value of the cookie name in a Cookie header; empty when absent or malformed.
QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name);
// The token of an "Authorization: Bearer <token>" header; empty otherwise.
QByteArray BearerToken(const QByteArray& authorization);
// True when the request carries no Origin header, or one naming this server (the scheme the
// request came in by and its Host header).
bool SameOrigin(const HttpRequest& r);
// The body as a JSON object; error says why it is not one.
std::optional<QJsonObject> JsonBody(const QByteArray& body, QString* error);
// A text member of a JSON object; nullopt when missing or not a text.
std::optional<QString> TextMember(const QJsonObject& o, const char* name);

}  // namespace web
