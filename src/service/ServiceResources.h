#pragma once
// The service's resources of the API under /api/v1/: what the browser may read and change of
// the logger (devices, settings, logging, records, maintenance ...). Each resource lives in a
// file of its own (ApiDevices.cpp, ...) and is added here.
#include <QString>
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
  // Applies what a resource stored (the INI file, the devices, the conditions) on the
  // service's thread without stopping logging; the changes go into the audit trail under actor.
  std::function<void(const QString& actor)> applyChanges;
};

void AddServiceResources(web::ApiService& api, const ServiceResourceDeps& deps);
