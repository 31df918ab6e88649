/*
 * TFormWebServer owns the database connection, the request handler, the event clients and the
 * daemon. They are built in that order because the handler uses the connection and the daemon uses
 * both the handler and the clients. The constructor, RestartServer and Apply all go through
 * Prepare, which builds the listen setup and the TLS notes, and then through the daemon's Start.
 * Any failure goes to Failed, which records listenError_ and emits ListenFailed.
 */
#include "web/Webserver.h"

#include <QDir>
#include <QMetaObject>
#include <QSysInfo>

#include "storage/Database.h"
#include "web/TlsFiles.h"
#include "web/WebDocuments.h"
#include "web/WebserverDaemon.h"
#include "web/WebserverEvents.h"
#include "web/WebserverHandler.h"

TFormWebServer::TFormWebServer(const WebServerSetup& setup)
    : TFormWebServer(setup, web::ServerLimits{}) {}

TFormWebServer::TFormWebServer(const WebServerSetup& setup, const web::ServerLimits& limits) {
  try {
    // If the connection cannot open, db_ stays null, and so the handler gets a null db.
    db_ = std::make_unique<storage::Connection>(QStringLiteral("WebConnection"), setup.dbPath);
  } catch (const storage::DbError&) {
    // Without its connection the server still serves files, values and the event stream; the
    // database documents answer as after a failed read.
  }
  web::WebSources sources;
  // applicationFolder ends in a separator, so appending "Web" gives its subfolder; a folder that
  // is given is only cleaned.
  sources.webFolder = setup.webFolder.isEmpty() ? setup.applicationFolder + QStringLiteral("Web")
                                                : QDir::cleanPath(setup.webFolder);
  sources.db = db_.get();
  sources.live = setup.live;
  sources.dbPath = setup.dbPath;
  sources.version = QString::fromLatin1(web::kVersionText);
  handler_ = std::make_unique<web::WebRequestHandler>(std::move(sources));
  clients_ = std::make_unique<web::EventClients>();
  daemon_ = std::make_unique<web::WebDaemon>(*handler_, *clients_, limits);
  daemon_->SetApi(setup.api);
  settings_.port = setup.port;
  settings_.listen = setup.listen;
  // Queued, since nothing can have connected to ListenFailed while the constructor still runs.
  Listen(true);
}

TFormWebServer::~TFormWebServer() {
  daemon_->Stop();  // no request thread may outlive the handler and the connection
}

void TFormWebServer::RestartServer(uint16_t port) {
  daemon_->Stop();
  settings_.port = port;
  Listen(false);
}

bool TFormWebServer::Apply(const web::WebSettings& settings) {
  settings_ = settings;
  web::ListenSetup next;
  QString error;
  const bool ready = Prepare(&next, &error);
  // An unchanged setup, including the certificate and key contents, keeps the running daemon and
  // its open connections, and returns false.
  if (ready && daemon_->IsRunning() && next == daemon_->Setup()) return false;
  daemon_->Stop();
  // When Prepare fails, Start is never tried and the daemon stays stopped.
  if (!ready || !daemon_->Start(next, &error)) {
    Failed(error, false);
    return false;
  }
  listenError_.clear();
  return true;
}

void TFormWebServer::Listen(bool queued) {
  web::ListenSetup setup;
  QString error;
  if (Prepare(&setup, &error) && daemon_->Start(setup, &error)) {
    listenError_.clear();
    return;
  }
  Failed(error, queued);
}

bool TFormWebServer::Prepare(web::ListenSetup* setup, QString* error) {
  notes_.clear();
  const web::ListenOptions& o = settings_.listen;
  setup->port = settings_.port;
  setup->bind = o.bind;
  // An error from reading the settings wins over everything else; with no error and TLS off, the
  // setup is plain HTTP with no notes.
  QString why = o.error;
  if (why.isEmpty() && !o.tls) return true;
  const QString host = QSysInfo::machineHostName();
  bool made = false;
  web::TlsMaterial tls;
  if (why.isEmpty() &&
      (!o.selfSigned || web::EnsureSelfSigned(o.certPath, o.keyPath, host, &made, &why)))
    web::LoadTlsFiles(o.certPath, o.keyPath, &tls, &why);
  if (!why.isEmpty()) {
    *error = QStringLiteral("The web server does not listen: %1.").arg(why);
    return false;
  }
  if (made)
    notes_ << QStringLiteral("made a self-signed web server certificate for %1: %2, key %3")
                  .arg(host, o.certPath, o.keyPath);
  // The fingerprint is noted on every TLS start, while the note about a new certificate comes only
  // when one was just made.
  notes_ << QStringLiteral("web server certificate SHA-256 fingerprint ") + tls.fingerprint;
  setup->certPem = tls.certPem;
  setup->keyPem = tls.keyPem;
  return true;
}

void TFormWebServer::Failed(const QString& error, bool queued) {
  // Clearing the notes keeps them from describing a start that failed.
  notes_.clear();
  listenError_ = error;
  // The error is captured by value; because this is the context object, Qt drops the queued call
  // if the server is destroyed first.
  if (queued)
    QMetaObject::invokeMethod(
        this, [this, error] { emit ListenFailed(error); }, Qt::QueuedConnection);
  else
    emit ListenFailed(error);
}

void TFormWebServer::PushEvent(int kind, const QDateTime& time) {
  // The event text is built once and handed to every stream through Push.
  clients_->Push(web::EventText(kind, time));
}

bool TFormWebServer::IsListening() const {
  return daemon_->IsRunning();
}
uint16_t TFormWebServer::ListeningPort() const {
  return daemon_->Port();
}
bool TFormWebServer::Secure() const {
  return daemon_->Secure();
}
int TFormWebServer::EventClientCount() const {
  return clients_->EnteredCount();
}
unsigned TFormWebServer::ConnectionCap() const {
  return daemon_->ConnectionCap();
}
unsigned TFormWebServer::OpenConnections() const {
  return daemon_->OpenConnections();
}
