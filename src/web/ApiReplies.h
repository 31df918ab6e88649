#pragma once
// JSON answers of the API: a document, or an error text under "error".
#include <QJsonDocument>
#include <QJsonObject>

#include "web/HttpExchange.h"

namespace web {

inline HttpReply JsonReply(int status, const QJsonObject& o) {
  HttpReply r;
  r.status = status;
  r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
  r.headers.push_back({"Cache-Control", "no-store"});
  return r;
}

inline HttpReply ErrorReply(int status, const QString& text) {
  return JsonReply(status, {{QStringLiteral("error"), text}});
}

}  // namespace web
