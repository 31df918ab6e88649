/*
 * Test helpers that prepare a temporary data folder, run a program as a child process and talk
 * HTTP to it. DataFolder writes the device list through the storage layer and the settings file
 * beside it, then answers integer queries against the same database while the program runs.
 * Program starts the child with no display and merged output, keeps everything it printed in log_
 * so later calls see the whole output, and kills the child on destruction if it still runs.
 * HttpGet and RunCurl read the status from fixed offsets of the reply's first line, and FreePort
 * picks a port for a web server to bind.
 */
#include "service_fixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <csignal>

#include "devices/DeviceList.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"

void DataFolder::Write(const std::vector<DeviceRecord>& devices, const QByteArray& ini) {
  {
    // The braces close this connection before the settings file is written and before Write
    // returns.
    storage::Connection db(QStringLiteral("setup"), this->db());
    storage::SetUpSchema(db);
    for (const DeviceRecord& d : devices) devicelist::Insert(db, d);
  }
  QFile f(dir.filePath("Climora.INI"));
  if (f.open(QIODevice::WriteOnly)) f.write(ini);
}

void DataFolder::AddDevice(const DeviceRecord& d) {
  storage::Connection db(QStringLiteral("edit"), this->db());
  devicelist::Insert(db, d);
}

std::vector<long long> DataFolder::Ints(const char* sql) const {
  storage::Connection c(QStringLiteral("check"), db());
  storage::Statement s(c, sql);
  std::vector<long long> out;
  while (s.Next()) out.push_back(s.Int(0));
  return out;
}

long long DataFolder::Int(const char* sql) const {
  const auto v = Ints(sql);
  // -1 stands for no row; a count query always yields one row, so for counts it never appears.
  return v.empty() ? -1 : v.front();
}

bool DataFolder::Leftovers() const {
  // SQLite keeps these beside a database in WAL mode while connections are open, so their absence
  // after exit shows the program closed it.
  return QFile::exists(db() + "-wal") || QFile::exists(db() + "-shm");
}

Program::Program(const QString& program, const QStringList& args, const QString& workDir,
                 const QStringList& env) {
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.remove("DISPLAY");
  e.remove("WAYLAND_DISPLAY");
  e.insert("QT_QPA_PLATFORM", "offscreen");
  if (!workDir.isEmpty()) e.insert("TMPDIR", workDir);  // its own single-instance lock
  // These entries are inserted last, so they override TMPDIR and QT_QPA_PLATFORM above; "A=b=c"
  // gives A the value "b=c", since only the first '=' splits.
  for (const QString& assignment : env)
    e.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
  process_.setProcessEnvironment(e);
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(program, args);
  process_.waitForStarted(5000);
}

Program::~Program() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished(3000);
}

QString Program::Log() {
  // readAll drains only output not read yet, so appending to log_ keeps earlier output for later
  // calls.
  log_ += QString::fromUtf8(process_.readAll());
  return log_;
}

bool Program::WaitForLine(const QString& text, int timeoutMs) {
  return WaitUntil(
             [&] {
               process_.waitForReadyRead(20);
               // Also stops once the process has ended, so a dead program does not use up the
               // timeout; the check after WaitUntil then decides the result.
               return Log().contains(text) || process_.state() == QProcess::NotRunning;
             },
             timeoutMs) &&
         Log().contains(text);
}

bool Program::WaitForExit(int timeoutMs, int* exitCode) {
  if (!process_.waitForFinished(timeoutMs)) return false;
  Log();
  *exitCode = process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  return true;
}

bool Program::SignalAndWait(int sig, int timeoutMs, int* exitCode, qint64* elapsedMs) {
  QElapsedTimer t;
  t.start();
  ::kill(pid_t(process_.processId()), sig);
  const bool ended = WaitForExit(timeoutMs, exitCode);
  *elapsedMs = t.elapsed();
  return ended;
}

int HttpGet(int port, const QString& path, QByteArray* body) {
  QTcpSocket s;
  s.connectToHost(QHostAddress::LocalHost, quint16(port));
  if (!s.waitForConnected(2000)) return -1;
  s.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
              .arg(path)
              .toLatin1());
  QByteArray all;
  while (s.waitForReadyRead(3000)) all += s.readAll();
  all += s.readAll();
  const int head = int(all.indexOf("\r\n\r\n"));
  if (head < 0) return -1;
  if (body) *body = all.mid(head + 4);
  // The status sits right after "HTTP/1.1 ": in "HTTP/1.1 200 OK" characters 9 to 11 are "200"; -1
  // means no connection or no end of headers.
  return all.mid(9, 3).toInt();
}

// A port free on every address, IPv4 and IPv6: a test may bind "::" as well as 127.0.0.1.
int FreePort() {
  QTcpServer s;
  // Port 0 lets the system choose; the listener closes when s leaves scope, so the port is free
  // but not held.
  s.listen(QHostAddress::Any, 0);
  return s.serverPort();
}

CurlReply RunCurl(const QStringList& args, int waitMs) {
  QProcess p;
  p.start(QStringLiteral("curl"), args);
  p.waitForFinished(waitMs);
  const QByteArray out = p.readAllStandardOutput();
  const qsizetype split = out.indexOf("\r\n\r\n");
  // With curl -D - the headers come first on stdout, so the same offsets as in HttpGet give the
  // status.
  return {out.mid(9, 3).toInt(), out.left(split), out.mid(split + 4)};
}
