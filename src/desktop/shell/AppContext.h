#pragma once
// What the program's windows share at run time. The core owns the run-time state; each window
// is created once at start (in the order of creation below) and lives until the end.
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

namespace storage {
class Connection;
}
namespace accounts {
class AuditWriter;
}
class DeviceTable;
class LoggerCore;
namespace mqtt {
class MqttBridge;
}
class Prompter;
struct SystemSettings;
class TClimoraForm;
class TSettingsForm;
class TSensorForm;
class Tabb;
class TFormQuery;
class TChartForm;
class TDelDBRecForm;
class TFormWebServer;
class TFormNtfMailConfig;

struct AppContext {
  QString applicationFolder;  // folder of the program file, with a trailing separator
  QString iniPath;            // the program's path with ".INI"
  QString dbPath;             // applicationFolder + "Climora.db"

  LoggerCore* core = nullptr;  // the logger's run-time state and work; outlives the windows
  mqtt::MqttBridge* mqtt = nullptr;  // MQTT publishing, when the program runs one

  // Owned by the main window.
  storage::Connection* db = nullptr;          // "DBConnection", UI thread only
  QRecursiveMutex* deviceListLock = nullptr;  // the core's: device list changes, maintenance
  DeviceTable* devices = nullptr;             // the grid's copy of the device list
  Prompter* prompter = nullptr;
  const SystemSettings* settings = nullptr;   // held by the settings dialog
  // The audit trail, written as desktop:<OS user>; UI thread only.
  accounts::AuditWriter* audit = nullptr;

  // The windows, in their order of creation.
  TClimoraForm* main = nullptr;
  TSettingsForm* settingsForm = nullptr;
  TSensorForm* sensorForm = nullptr;
  Tabb* about = nullptr;
  TFormQuery* query = nullptr;
  TChartForm* chart = nullptr;
  TDelDBRecForm* delDb = nullptr;
  TFormWebServer* web = nullptr;
  TFormNtfMailConfig* ntf = nullptr;
};
