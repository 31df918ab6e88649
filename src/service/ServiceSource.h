#pragma once
// What climorad's web server reads: the core's live values, status and metrics, with the web
// server's own open connections added to the metrics.
#include <atomic>
#include <functional>
#include <optional>

#include "web/LiveSource.h"
#include "web/Webserver.h"

class ServiceSource : public web::LiveSource {
 public:
  // mqttBacklog: the records the broker has not acknowledged yet, nullopt while not publishing.
  explicit ServiceSource(const web::LiveSource& core,
                         std::function<std::optional<uint64_t>()> mqttBacklog = {})
      : core_(core), mqttBacklog_(std::move(mqttBacklog)) {}
  // The server, once it exists (it reads this source from its own threads).
  void SetServer(const TFormWebServer* web) { web_.store(web); }

  web::LiveValues Values() const override { return core_.Values(); }
  web::LoggerStatus Status() const override { return core_.Status(); }
  web::LoggerMetrics Metrics() const override {
    web::LoggerMetrics m = core_.Metrics();
    if (const TFormWebServer* web = web_.load()) m.webConnections = web->OpenConnections();
    if (mqttBacklog_) m.mqttBacklog = mqttBacklog_();
    return m;
  }

 private:
  const web::LiveSource& core_;
  std::function<std::optional<uint64_t>()> mqttBacklog_;
  std::atomic<const TFormWebServer*> web_{nullptr};
};
