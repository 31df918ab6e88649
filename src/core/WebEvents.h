#pragma once
// The web server's side of the core: the "new_values" event after every pass and "new_record"
// after every save. PushEvent only queues the chunk for the open streams, so it never waits.
#include "core/CoreObserver.h"
#include "web/Webserver.h"

class WebEvents : public CoreObserver {
 public:
  explicit WebEvents(TFormWebServer& server) : server_(server) {}
  void OnEndOfPass(const QDateTime& lastReading) override { server_.PushEvent(0, lastReading); }
  void OnSaved(const QDateTime& saveTime) override { server_.PushEvent(1, saveTime); }

 private:
  TFormWebServer& server_;
};
