#pragma once
// One HTTP request as the API layer sees it, and its answer, without any HTTP library.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>
#include <vector>

namespace web {

struct HttpRequest {
  QByteArray method;
  QString path;                              // decoded, without the query
  QStringList args;                          // query values in their order
  std::map<QByteArray, QByteArray> query;    // query values by name
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  QString peer;           // the client's address
  bool loopback = false;  // the client is this machine
  bool secure = false;    // over HTTPS

  QByteArray Header(const char* lowerName) const {
    auto it = headers.find(QByteArray(lowerName));
    return it == headers.end() ? QByteArray() : it->second;
  }
};

struct HttpReply {
  int status = 200;
  QByteArray contentType = "application/json; charset=utf-8";
  QByteArray body;
  std::vector<std::pair<QByteArray, QByteArray>> headers;
};

}  // namespace web
