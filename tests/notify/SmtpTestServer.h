#pragma once
// Test peers for the mail dispatch: a certificate authority and server certificate made with
// the openssl tool, and the Python SMTP server of smtp_server.py on a free loopback port.
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

struct TestCertificates {
  QTemporaryDir dir;
  QString caFile, certFile, keyFile;
  QString error;  // empty when all three files were made

  TestCertificates();
};

class SmtpTestServer {
 public:
  ~SmtpTestServer();
  // Starts the server (TLS when certFile is given) and waits until it listens.
  bool Start(const QString& certFile, const QString& keyFile, QString* error,
             const QStringList& extraArgs = {});
  int port() const { return port_; }
  // Every event so far; with a kind, only those.
  QList<QJsonObject> Events(const QString& kind = {});
  // Waits until at least n events of the kind arrived.
  bool WaitFor(const QString& kind, int n, int timeoutMs = 10000);

 private:
  void Drain();
  QProcess proc_;
  QByteArray buffer_;
  QList<QJsonObject> events_;
  int port_ = 0;
};
