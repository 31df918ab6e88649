#pragma once
// The built-in web server: files of the web folder, the JSON documents and the event stream.
#include <QDateTime>
#include <QObject>
#include <cstdint>

struct AppContext;

class TFormWebServer : public QObject {
  Q_OBJECT
 public:
  explicit TFormWebServer(AppContext& ctx);
  ~TFormWebServer() override;

  // UI thread: stop listening and listen again on the new port.
  void RestartServer(uint16_t port);
  // UI thread: kind 0 "new_values", kind 1 "new_record".
  void PushEvent(int kind, const QDateTime& time);

 signals:
  // A port that cannot be bound; the program keeps running without the server.
  void ListenFailed(const QString& message);

 private:
  AppContext& ctx_;
};
