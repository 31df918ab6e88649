#pragma once
// What the web server answers to one request, decided without any HTTP library: the method and
// extension rules, the database requests under the request lock, the live documents beside it,
// and the files of the web folder.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <mutex>
#include <optional>

#include "web/WebChartStream.h"

namespace storage {
class Connection;
}

namespace web {

class LiveSource;

// Where the answers come from. Pointers may be null (no database, no live tables): the
// documents then answer as after a failed read.
struct WebSources {
  QString webFolder;                  // the folder of the web client, without a trailing "/"
  storage::Connection* db = nullptr;  // "WebConnection", used under the request lock only
  const LiveSource* live = nullptr;   // the live values
  QString dbPath;                     // the chart document reads the file on its own
  QString version;                    // the About box's version label
};

struct Reply {
  int status = 200;
  QByteArray contentType;  // empty: no content type header
  QByteArray body;
  QString filePath;  // when set, the body is this file's content
  bool eventStream = false;
  bool enterEventClient = false;  // with eventStream: receives the pushed events
  // When set, the body is the chart document, read from dbPath while it is sent.
  std::optional<ChartQuery> chart;
};

// The extension of a request path: the text after its last ".", at most 5 characters; for a
// path without "." its first 5 characters.
QString ExtensionOf(const QString& path);
// Content type of an extension (case-sensitive); null when it is not in the table.
const char* ContentTypeFor(const QString& extension);
// The file of the web folder a request path names, by its canonical path; empty when the path
// leaves the folder (".." segments, links pointing out) or names no regular file.
std::optional<QString> ResolveWebFile(const QString& webFolder, const QString& requestPath);

class WebRequestHandler {
 public:
  explicit WebRequestHandler(WebSources sources) : src_(std::move(sources)) {}

  // path is the decoded document path without query; args the query values in their order.
  Reply Handle(const QByteArray& method, const QString& path, const QStringList& args);
  // The answer when a file that Handle named cannot be opened after all.
  Reply FileNotFound(const QString& path) const;
  const QString& DbPath() const { return src_.dbPath; }

 private:
  Reply DataRequest(const QString& path, const QStringList& args, bool isGet);
  Reply DateRangeRequest(const QString& path, const QStringList& args);
  // Builds a document under the request lock; a database error gives an empty body.
  Reply Locked(const std::function<QByteArray()>& build);
  storage::Connection& Db() const;  // throws storage::DbError when there is no connection
  Reply FileRequest(const QString& path) const;

  WebSources src_;
  std::mutex requestLock_;  // WebRequestLock: the connection, one database request at a time
};

}  // namespace web
