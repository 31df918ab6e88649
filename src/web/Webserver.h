#pragma once
// The built-in web server: files of the web folder, the JSON documents and the event stream.
// Created once at program start (after the settings dialog) and listening from creation to
// destruction, whether or not communication runs.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "web/WebSettings.h"

namespace storage {
class Connection;
}
namespace web {
class EventClients;
class WebDaemon;
class WebRequestHandler;
class LiveSource;
class ApiService;
struct ServerLimits;
struct ListenSetup;
}  // namespace web

// What the server serves: the program's folder (its "Web" folder), the database and the live
// values; and the port to listen on first, with HTTPS and the address as the settings say.
struct WebServerSetup {
  QString applicationFolder;  // with a trailing separator
  QString dbPath;
  const web::LiveSource* live = nullptr;
  uint16_t port = 80;
  QString webFolder = {};  // the web client's folder itself; empty: applicationFolder + "Web"
  web::ApiService* api = nullptr;  // the API and sign-in; null: none (the desktop program)
  web::ListenOptions listen = {};  // plain HTTP on every IPv4 address unless set
};

class TFormWebServer : public QObject {
  Q_OBJECT
 public:
  explicit TFormWebServer(const WebServerSetup& setup);
  // For tests and benchmarks: other limits than the defaults.
  TFormWebServer(const WebServerSetup& setup, const web::ServerLimits& limits);
  ~TFormWebServer() override;

  // UI thread: stop listening (open event streams end) and listen again on the new port.
  void RestartServer(uint16_t port);
  // UI thread: the settings read again. When they, or the certificate files' content, differ
  // from what the server listens with (or it does not listen), it stops and listens anew, and
  // true tells that it listens now. A setting that cannot work leaves it stopped (ListenFailed).
  bool Apply(const web::WebSettings& settings);
  // Any thread: kind 0 "new_values", kind 1 "new_record"; time is a local time.
  void PushEvent(int kind, const QDateTime& time);

  bool IsListening() const;
  uint16_t ListeningPort() const;  // the bound port (useful when 0 asked for a free one)
  bool Secure() const;             // listening, and HTTPS only; any thread
  const web::WebSettings& Settings() const { return settings_; }  // the ones last given
  // What the program should tell about the last start: a self-signed certificate made, the
  // certificate's fingerprint (never anything of the key). Empty for plain HTTP.
  QStringList ListenNotes() const { return notes_; }
  QString ListenError() const { return listenError_; }  // the last failure, empty when listening
  int EventClientCount() const;                         // streams holding a slot
  unsigned ConnectionCap() const;                       // web connections at most, while listening
  unsigned OpenConnections() const;                     // web connections open now

 signals:
  // The port cannot be bound; the program keeps running without the server until the port is
  // changed. Emitted by RestartServer, and for the first port after construction (queued, so a
  // receiver connected right after construction gets it).
  void ListenFailed(const QString& message);

 private:
  void Listen(bool queued);
  // The listening setup for settings_, with notes_; false with a sentence in error.
  bool Prepare(web::ListenSetup* setup, QString* error);
  void Failed(const QString& error, bool queued);

  std::unique_ptr<storage::Connection> db_;  // "WebConnection"
  std::unique_ptr<web::WebRequestHandler> handler_;
  std::unique_ptr<web::EventClients> clients_;
  std::unique_ptr<web::WebDaemon> daemon_;
  web::WebSettings settings_;
  QStringList notes_;
  QString listenError_;
};
