/*
 * Provides the outside peers for mail dispatch tests. TestCertificates runs the openssl command
 * three times in a temporary directory to make a throwaway CA and a server certificate signed by
 * it. SmtpTestServer starts the Python SMTP script as a child process and reads its standard
 * output as one JSON object per line. Every Events call drains new output into events_, so WaitFor
 * polls by waiting briefly for data and then recounting. Start takes the listening port from the
 * first "ready" event, and the destructor closes the child's input and kills it if it does not
 * exit within three seconds.
 */
#include "SmtpTestServer.h"

#include <QFile>
#include <QJsonDocument>

#include "support/TestUtil.h"

namespace {

// Blocks for up to 30 seconds. On a timeout or a nonzero exit it writes the command line and the
// tool's stderr into *error, kills the process and waits one more second so it is not left
// running, then returns false.
bool RunTool(const QStringList& args, const QString& dir, QString* error) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(QStringLiteral("openssl"), args);
  if (!p.waitForFinished(30000) || p.exitCode() != 0) {
    *error = "openssl " + args.join(' ') + ": " + QString::fromLocal8Bit(p.readAllStandardError());
    p.kill();
    p.waitForFinished(1000);
    return false;
  }
  return true;
}

}  // namespace

TestCertificates::TestCertificates() {
  const QString d = dir.path();
  caFile = dir.filePath("ca.pem");
  certFile = dir.filePath("server.pem");
  keyFile = dir.filePath("server.key");
  QFile ext(dir.filePath("server.ext"));
  ext.open(QIODevice::WriteOnly);
  ext.write(
      "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
      "extendedKeyUsage=serverAuth\n");
  ext.close();
  const QStringList ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
  // Chaining with && stops at the first failure and leaves that step's message in error. The steps
  // make a self-signed CA with an unencrypted P-256 key, then a key and request for localhost,
  // then sign that request with the CA and server.ext; both certificates are valid for two days.
  RunTool(QStringList{"req", "-x509"} + ec +
              QStringList{"-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj",
                          "/CN=Notification Test CA"},
          d, &error) &&
      RunTool(
          QStringList{"req"} + ec +
              QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost"},
          d, &error) &&
      RunTool({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
               "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
              d, &error);
}

SmtpTestServer::~SmtpTestServer() {
  // Nothing to stop if Start never launched the child or it has already exited.
  if (proc_.state() == QProcess::NotRunning) return;
  proc_.closeWriteChannel();  // the server ends when its input closes
  if (!proc_.waitForFinished(3000)) {
    proc_.kill();
    proc_.waitForFinished(3000);
  }
}

bool SmtpTestServer::Start(const QString& certFile, const QString& keyFile, QString* error,
                           const QStringList& extraArgs) {
  QStringList args = {QStringLiteral(CLIMORA_SOURCE_DIR "/tests/notify/smtp_server.py")};
  // Without a certificate the server runs without TLS. The key is passed only together with the
  // certificate.
  if (!certFile.isEmpty()) args << "--cert" << certFile << "--key" << keyFile;
  args << extraArgs;
  proc_.start(QStringLiteral(NOTIFY_PYTHON), args);
  if (!proc_.waitForStarted(5000)) {
    *error = "cannot start " NOTIFY_PYTHON;
    return false;
  }
  if (!WaitFor(QStringLiteral("ready"), 1, 15000)) {
    *error = "SMTP server not ready: " + QString::fromLocal8Bit(proc_.readAllStandardError());
    return false;
  }
  // A "ready" event without a numeric port yields 0, and Start then reports failure.
  port_ = Events(QStringLiteral("ready")).first().value("port").toInt();
  return port_ > 0;
}

void SmtpTestServer::Drain() {
  // Output can arrive in pieces, so bytes collect in buffer_ and only complete lines are parsed. A
  // partial last line waits for a later call, and a line that is not a JSON object is stored as an
  // empty object.
  buffer_ += proc_.readAllStandardOutput();
  qsizetype nl;
  while ((nl = buffer_.indexOf('\n')) >= 0) {
    events_.append(QJsonDocument::fromJson(buffer_.left(nl)).object());
    buffer_.remove(0, nl + 1);
  }
}

// Counts are cumulative: the whole events_ list is filtered again on each call, not only the
// events since the last call.
QList<QJsonObject> SmtpTestServer::Events(const QString& kind) {
  Drain();
  QList<QJsonObject> out;
  for (const QJsonObject& e : events_)
    if (kind.isEmpty() || e.value("event").toString() == kind) out.append(e);
  return out;
}

bool SmtpTestServer::WaitFor(const QString& kind, int n, int timeoutMs) {
  return WaitUntil(
      [&] {
        // Each poll waits at most 5 ms for new output before recounting, so the check runs often
        // within timeoutMs.
        proc_.waitForReadyRead(5);
        return Events(kind).size() >= n;
      },
      timeoutMs);
}
