#pragma once
// The service's resources of the API under /api/v1/: what the browser may read and change of
// the logger (devices, settings, logging, records, maintenance ...). Each resource lives in a
// file of its own (ApiDevices.cpp, ...) and is added here.
#include <QString>
#include <atomic>
#include <functional>

class LoggerCore;
class IniFile;
namespace web {
class ApiService;
}

// What the resources act on; they outlive the web server.
struct ServiceResourceDeps {
  LoggerCore& core;
  QString dbPath;
  QString dataDir;
  QString iniPath;
  QString templateFolder;  // the device templates ("Sensor")
  // Reads the device list and the settings again on the service's thread, as a reload does
  // (every device keeps its state, logging goes on), and writes what changed to the audit
  // trail once, under actor with face "web". Returns after it ran (or after a bound).
  std::function<void(const QString& actor)> applyChanges;
  // Starts (run) or stops logging on the service's thread for actor; returns after it ran.
  std::function<void(const QString& actor, bool run)> setLogging;
  // Turns true when the service ends: long work of a request (a PDF report) stops then.
  const std::atomic<bool>* closing = nullptr;
};

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps);
