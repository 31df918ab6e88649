/*
 * Turns a request's method, decoded path and query values into a Reply without touching HTTP.
 * Handle chooses by method and extension, DataRequest answers the .cgi documents, and FileRequest
 * maps a few short paths to file names and resolves them inside the web folder. Database documents
 * are built through Locked, which holds requestLock_ so one database request runs at a time. The
 * live documents, the metrics and the event-stream reply are built without that lock. A chart
 * reply carries only its query, and its body is read from dbPath while it is sent.
 */
#include "web/WebserverHandler.h"

#include <QDir>
#include <QFileInfo>
#include <array>
#include <utility>

#include "storage/Database.h"
#include "web/LiveSource.h"
#include "web/WebDocuments.h"
#include "web/WebMetrics.h"
#include "web/WebStatus.h"

namespace web {

namespace {

constexpr const char* kDefaultContentType = "text/html; charset=utf-8";

struct FileType {
  const char* extension;
  const char* contentType;
};

// Searched in order by ContentTypeFor with an exact, case-sensitive match, so "PNG" finds nothing
// and falls back to the default type.
constexpr std::array<FileType, 14> kFileTypes{{
    {"txt", "text/plain"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"cgi", "text/html"},
    {"xml", "text/xml"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"ico", "image/x_icon"},
    {"js", "application/x-javascript"},
    {"class", "application/java-vm"},
    {"java", "application/java-vm"},
    {"wav", "audio/x-wave"},
}};

Reply DataReply(QByteArray body) {
  Reply r;
  r.contentType = kDefaultContentType;
  r.body = std::move(body);
  return r;
}

// A read document like the live values: the core alone, no request lock.
Reply MetricsReply(const LiveSource* live) {
  Reply r;
  r.contentType = kMetricsContentType;
  r.body = MetricsDocument(live ? live->Metrics() : LoggerMetrics{});
  return r;
}

// The server's own answer where the handler gives none: status 200 and no body.
Reply DefaultReply() {
  Reply r;
  r.contentType = "text/html";
  return r;
}

// A start or stop parameter that is missing or no date-time. The text names no internals.
Reply BadParameterReply() {
  Reply r;
  r.status = 500;
  r.contentType = kDefaultContentType;
  r.body = "Invalid date-time parameter";
  return r;
}

QByteArray WithCharset(const char* type) {
  return QByteArray(type) + "; charset=utf-8";
}

// Applied before the extension is taken, so "/" is typed by "index.html" and gets text/html;
// charset=utf-8. Paths not listed pass through unchanged.
QString MappedFilePath(const QString& path) {
  if (path == QLatin1String("/")) return QStringLiteral("/index.html");
  if (path == QLatin1String("/favicon.ico")) return QStringLiteral("/images/favicon.ico");
  if (path == QLatin1String("/setup")) return QStringLiteral("/setup.html");
  if (path == QLatin1String("/signin")) return QStringLiteral("/signin.html");
  if (path == QLatin1String("/admin")) return QStringLiteral("/admin.html");
  return path;
}

}  // namespace

// Examples: "/img/a.jpeg" gives "jpeg"; "/x.javascript" gives "javas", cut to 5 characters;
// "/setup" has no dot and gives "/setu".
QString ExtensionOf(const QString& path) {
  const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return path.left(5);
  return path.mid(dot + 1, 5);
}

const char* ContentTypeFor(const QString& extension) {
  for (const FileType& t : kFileTypes)
    if (extension == QLatin1String(t.extension)) return t.contentType;
  return nullptr;
}

// The request path is appended to the folder as given, so it must start with "/". Backslashes, NUL
// characters and any ".." segment are refused before the file system is asked.
std::optional<QString> ResolveWebFile(const QString& webFolder, const QString& requestPath) {
  if (!requestPath.startsWith(QLatin1Char('/')) || requestPath.contains(QLatin1Char('\\')) ||
      requestPath.contains(QChar(0)))
    return std::nullopt;
  const QStringList segments = requestPath.split(QLatin1Char('/'));
  if (segments.contains(QStringLiteral(".."))) return std::nullopt;

  const QFileInfo file(webFolder + requestPath);
  if (!file.isFile()) return std::nullopt;
  // Both sides are canonical, so symbolic links are followed before the prefix test. Appending "/"
  // keeps a sibling such as "/web2" from passing for "/web". An unresolvable root refuses
  // everything.
  const QString root = QFileInfo(webFolder).canonicalFilePath();
  const QString canonical = file.canonicalFilePath();
  if (root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/'))) return std::nullopt;
  return canonical;
}

Reply WebRequestHandler::Handle(const QByteArray& method, const QString& path,
                                const QStringList& args) {
  // HEAD is refused before the method rules below, so it never reaches a document or file.
  if (method == "HEAD") {
    Reply r;
    r.status = 400;
    r.contentType = "text/html";
    r.body = "400 Bad Request";
    return r;
  }
  const bool isGet = method == "GET";
  if (!isGet && method != "POST") return DefaultReply();
  // The .cgi test comes first, so a POST can reach the data documents. Apart from that, a POST
  // only gets the empty default reply.
  if (ExtensionOf(path) == QLatin1String("cgi")) return DataRequest(path, args, isGet);
  if (isGet && path == QLatin1String(kMetricsPath)) return MetricsReply(src_.live);
  if (!isGet) return DefaultReply();
  return FileRequest(path);
}

Reply WebRequestHandler::DataRequest(const QString& path, const QStringList& args, bool isGet) {
  // Only a GET stream enters as an event client. A posted stream gets the start and no events.
  if (path == QLatin1String("/sse.cgi")) {
    Reply r;
    r.contentType = "text/event-stream; charset=utf-8";
    r.eventStream = true;
    r.enterEventClient = isGet;
    return r;
  }
  if (path == QLatin1String("/about.cgi")) return DataReply(AboutDocument(src_.version));
  if (path == QLatin1String("/sensors.cgi"))
    return Locked([this] { return SensorsDocument(Db()); });
  // The live documents read the core alone (it guards its own state): no request lock, so a
  // long database request never holds them up.
  if (path == QLatin1String("/values.cgi")) {
    const LiveValues v = src_.live ? src_.live->Values() : LiveValues{};
    return DataReply(ValuesDocument(v.values, v.states));
  }
  if (path == QLatin1String("/status.cgi")) {
    const LoggerStatus st = src_.live ? src_.live->Status() : LoggerStatus{};
    return DataReply(StatusDocument(st));
  }
  if (path == QLatin1String("/alarms.cgi") || path == QLatin1String("/chart_data.cgi"))
    return DateRangeRequest(path, args);
  // An unknown .cgi name still answers 200 with an empty body, not 404.
  return DataReply({});
}

Reply WebRequestHandler::DateRangeRequest(const QString& path, const QStringList& args) {
  // QStringList::value yields an empty string for a missing argument. Start and stop must both
  // parse, or the request fails with status 500.
  const std::optional<QString> start = ParseDateParameter(args.value(0));
  const std::optional<QString> stop = ParseDateParameter(args.value(1));
  if (!start || !stop) return BadParameterReply();
  if (path == QLatin1String("/alarms.cgi"))
    return Locked([&] { return AlarmsDocument(Db(), *start, *stop); });
  // When the id list does not parse, the reply stays 200 with an empty body and no chart query.
  const std::optional<std::vector<long long>> ids = ParseIdList(args.value(2));
  Reply r = DataReply({});
  // Read on a connection of its own while it is sent (WebChartStream.h): no request lock.
  if (ids) r.chart = ChartQuery{*start, *stop, std::move(*ids)};
  return r;
}

// The lock is held for the whole build. Only storage::DbError is caught, including the one Db()
// throws when no connection is set, and it becomes an empty 200 body. Any other exception passes
// to the caller.
Reply WebRequestHandler::Locked(const std::function<QByteArray()>& build) {
  std::lock_guard<std::mutex> guard(requestLock_);
  try {
    return DataReply(build());
  } catch (const storage::DbError&) {
    return DataReply({});
  }
}

storage::Connection& WebRequestHandler::Db() const {
  if (!src_.db) throw storage::DbError(0, QStringLiteral("no database connection"));
  return *src_.db;
}

Reply WebRequestHandler::FileRequest(const QString& path) const {
  const QString mapped = MappedFilePath(path);
  const std::optional<QString> file = ResolveWebFile(src_.webFolder, mapped);
  if (!file) return FileNotFound(path);
  Reply r;
  r.filePath = *file;
  const char* type = ContentTypeFor(ExtensionOf(mapped));
  r.contentType = type ? WithCharset(type) : QByteArray(kDefaultContentType);
  return r;
}

// The type follows the mapped name, the same as for a found file. It falls back to text/html, and
// "; charset=utf-8" is always appended.
Reply WebRequestHandler::FileNotFound(const QString& path) const {
  Reply r;
  r.status = 404;
  r.body = "404 Not Found";
  const char* type = ContentTypeFor(ExtensionOf(MappedFilePath(path)));
  r.contentType = WithCharset(type ? type : "text/html");
  return r;
}

}  // namespace web
