#include "web/Webserver.h"

#include <QDir>
#include <QMetaObject>

#include "storage/Database.h"
#include "web/WebDocuments.h"
#include "web/WebserverDaemon.h"
#include "web/WebserverEvents.h"
#include "web/WebserverHandler.h"

TFormWebServer::TFormWebServer(const WebServerSetup& setup)
    : TFormWebServer(setup, web::ServerLimits{}) {}

TFormWebServer::TFormWebServer(const WebServerSetup& setup, const web::ServerLimits& limits) {
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("WebConnection"), setup.dbPath);
  } catch (const storage::DbError&) {
    // Without its connection the server still serves files, values and the event stream; the
    // database documents answer as after a failed read.
  }
  web::WebSources sources;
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
  Listen(setup.port, true);
}

TFormWebServer::~TFormWebServer() {
  daemon_->Stop();  // no request thread may outlive the handler and the connection
}

void TFormWebServer::RestartServer(uint16_t port) {
  daemon_->Stop();
  Listen(port, false);
}

void TFormWebServer::Listen(uint16_t port, bool queued) {
  QString error;
  if (daemon_->Start(port, &error)) {
    listenError_.clear();
    return;
  }
  listenError_ = error;
  if (queued)
    QMetaObject::invokeMethod(
        this, [this, error] { emit ListenFailed(error); }, Qt::QueuedConnection);
  else
    emit ListenFailed(error);
}

void TFormWebServer::PushEvent(int kind, const QDateTime& time) {
  clients_->Push(web::EventText(kind, time));
}

bool TFormWebServer::IsListening() const {
  return daemon_->IsRunning();
}
uint16_t TFormWebServer::ListeningPort() const {
  return daemon_->Port();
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
