#pragma once
// "/metrics": the logger's health in the Prometheus text exposition format (version 0.0.4), for
// a monitoring system to scrape. A read document like /values.cgi, with the same access rule.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>
#include <vector>

namespace web {

inline constexpr const char* kMetricsPath = "/metrics";
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// One device as the metrics show it.
struct DeviceMetrics {
  int id = 0;
  QString name;
  bool read = false;            // read at least once since the program started
  double value = 0.0;           // the last reading's value (when read without an error)
  int error = 0;                // 0, else the last reading's error code
  int state = 0;                // alarm state 0..5 of the last reading
  double readSeconds = -1.0;    // how long the last step took; negative before the first
  uint64_t failedReadings = 0;  // readings with an error since the program started
};

// The whole logger. An optional member is left out of the document when it is not known.
struct LoggerMetrics {
  bool running = false;
  std::vector<DeviceMetrics> devices;
  uint64_t passes = 0;          // completed passes since the program started
  uint64_t saves = 0;           // periodic saves since the program started
  double saveSeconds = -1.0;    // the last periodic save; negative before the first
  uint64_t waitingRecords = 0;  // records waiting for a database that could not be written
  std::optional<unsigned> webConnections;
  std::optional<uint64_t> mqttBacklog;  // while publishing to a broker
};

// The document: every family with its HELP and TYPE lines, then its samples.
QByteArray MetricsDocument(const LoggerMetrics& m);
// A label value as the format writes it between double quotes: \ " and line feeds escaped.
QByteArray EscapeLabelValue(const QString& value);
// A sample value: the shortest text that reads back the same, or NaN, +Inf, -Inf.
QByteArray MetricsNumber(double value);

}  // namespace web
