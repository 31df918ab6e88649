// The web request handler on fuzzed requests: the first byte picks the method, then the decoded
// path and the query values follow one per line. A temporary web folder holds a few files, a
// link pointing out of it and a file beside it; a database file holds a few devices and records.
// No answer may name a file outside the folder.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <memory>

#include "storage/Database.h"
#include "storage/Schema.h"
#include "web/WebDocuments.h"
#include "web/WebserverHandler.h"

namespace {

// A fixture built once in LLVMFuzzerInitialize and shared by every input. The QTemporaryDir
// removes the whole tree when the static is destroyed.
struct Site {
  QTemporaryDir dir;
  QString webFolder;
  // Symlinks are resolved here, so CheckInside compares real paths even when the temporary folder
  // itself lies under a link.
  QString root;  // canonical web folder
  std::unique_ptr<storage::Connection> db;
  // The handler keeps a raw pointer to db. Members are destroyed in reverse order, so the handler
  // goes first.
  std::unique_ptr<web::WebRequestHandler> handler;
};

Site& TheSite() {
  static Site site;
  return site;
}

void Put(const QString& path, const QByteArray& bytes) {
  // Creates parent folders such as images/ and lib/ first.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) std::abort();
  f.write(bytes);
}

void Sql(storage::Connection& db, const char* sql) {
  db.Exec(sql);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Site& s = TheSite();
  if (!s.dir.isValid()) std::abort();
  s.webFolder = s.dir.filePath("Web");
  Put(s.webFolder + "/index.html", "<html></html>");
  Put(s.webFolder + "/images/favicon.ico", "ico");
  Put(s.webFolder + "/lib/a.js", "js");
  Put(s.webFolder + "/style.css", "css");
  Put(s.dir.filePath("secret.txt"), "outside");
  // Web2 shares the prefix "Web", which is why CheckInside compares against root plus a slash.
  Put(s.dir.filePath("Web2/x.html"), "beside");
  // out.txt points at a file outside the folder, and up points at its parent, so "up/secret.txt"
  // leads outside.
  QFile::link(s.dir.filePath("secret.txt"), s.webFolder + "/out.txt");
  QFile::link(s.dir.path(), s.webFolder + "/up");
  // Taken after the folder exists, since canonicalFilePath is empty for a missing path.
  s.root = QFileInfo(s.webFolder).canonicalFilePath();

  s.db = std::make_unique<storage::Connection>("WebConnection", s.dir.filePath("Climora.db"));
  storage::SetUpSchema(*s.db);
  // Two devices, ids 3 and 7, with records on two days to query against.
  Sql(*s.db,
      "insert into sensor ( id, name, units, displaying_format, register, serial_port, "
      "ip_address, tcp_port, unit_id ) values ( 3, 'Hall', 'C', '0.0', 3, 'No use', "
      "'127.0.0.1', '1502', 3 ), ( 7, 'Cellar', '%', '0', 7, 'No use', '127.0.0.1', '1502', 7 );");
  Sql(*s.db,
      "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) values "
      "( 3, '2024-03-05 14:30:00.000', 21.5, 0, 0 ), ( 7, '2024-03-05 14:30:00.000', 35, 4, 1 ),"
      "( 7, '2024-03-05 14:40:00.000', 29, 6, 0 ), ( 3, '2024-07-05 14:30:00.000', 25, 0, 0 );");
  web::WebSources src;
  src.webFolder = s.webFolder;
  src.db = s.db.get();
  src.version = QString::fromLatin1(web::kVersionText);
  s.handler = std::make_unique<web::WebRequestHandler>(src);
  return 0;
}

namespace {

void CheckInside(const QString& file) {
  const Site& s = TheSite();
  // The trailing slash rejects the root itself and the sibling Web2.
  if (!file.startsWith(s.root + QLatin1Char('/'))) std::abort();
  // A canonical path equal to the answer means no "..", "." or symlink remains in it.
  if (QFileInfo(file).canonicalFilePath() != file) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const QByteArray kMethods[] = {"GET", "POST", "HEAD", "PUT"};
  const QByteArray method = kMethods[data[0] % 4];
  // Split always yields at least one element, even for empty input, so takeFirst always has a path
  // to take.
  QStringList lines =
      QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1))
          .split(QLatin1Char('\n'));
  const QString path = lines.takeFirst();
  Site& s = TheSite();

  (void)web::ContentTypeFor(web::ExtensionOf(path));
  if (web::ExtensionOf(path).size() > 5) std::abort();
  // Any file the resolver accepts must lie inside the folder.
  if (const auto file = web::ResolveWebFile(s.webFolder, path)) CheckInside(*file);

  const web::Reply r = s.handler->Handle(method, path, lines);
  if (!r.filePath.isEmpty()) CheckInside(r.filePath);
  // Every non-200 answer also exercises the not-found page for the same path.
  if (r.status != 200) (void)s.handler->FileNotFound(path);

  for (const QString& arg : lines) {
    // Text that is blank after trimming must never parse as a non-empty id list.
    if (const auto ids = web::ParseIdList(arg); ids && arg.trimmed().isEmpty() && !ids->empty())
      std::abort();
  }
  return 0;
}
