/*
 * Parses the headers and bodies that clients send to the API, answering any bytes with an empty
 * value or nullopt rather than failing. CookieValue and BearerToken pull out the session cookie
 * and the token. SameOrigin compares Origin with the request's scheme and Host. JsonBody and
 * TextMember read JSON bodies.
 */
#include "web/ApiRequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace web {

QByteArray CookieValue(const QByteArray& cookieHeader, const QByteArray& name) {
  for (const QByteArray& part : cookieHeader.split(';')) {
    const int eq = int(part.indexOf('='));
    // eq <= 0 skips parts with no '=' or an empty name. The first part whose name matches wins,
    // and surrounding double quotes are removed from its value.
    if (eq <= 0) continue;
    if (part.left(eq).trimmed() != name) continue;
    QByteArray value = part.mid(eq + 1).trimmed();
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
      value = value.mid(1, value.size() - 2);
    return value;
  }
  return {};
}

QByteArray BearerToken(const QByteArray& authorization) {
  const QByteArray a = authorization.trimmed();
  // The scheme word matches in any case; a token that still holds a space after trimming is
  // refused.
  if (a.size() < 8 || a.left(7).toLower() != "bearer ") return {};
  const QByteArray token = a.mid(7).trimmed();
  return token.contains(' ') ? QByteArray() : token;
}

bool SameOrigin(const HttpRequest& r) {
  const QByteArray origin = r.Header("origin");
  // A request with no Origin header passes; an Origin with no Host to compare it against fails.
  if (origin.isEmpty()) return true;
  const QByteArray host = r.Header("host");
  if (host.isEmpty()) return false;
  const QByteArray expected = (r.secure ? "https://" : "http://") + host;
  return origin.toLower() == expected.toLower();
}

std::optional<QJsonObject> JsonBody(const QByteArray& body, QString* error) {
  QJsonParseError pe;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &pe);
  if (pe.error != QJsonParseError::NoError) {
    if (error) *error = QStringLiteral("The body is not JSON: %1.").arg(pe.errorString());
    return std::nullopt;
  }
  if (!doc.isObject()) {
    if (error) *error = QStringLiteral("The body must be a JSON object.");
    return std::nullopt;
  }
  return doc.object();
}

std::optional<QString> TextMember(const QJsonObject& o, const char* name) {
  const QJsonValue v = o.value(QLatin1String(name));
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

}  // namespace web
