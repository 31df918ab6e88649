#pragma once
// What the program's windows share at run time. The main window owns the shared state; each
// window is created once at start (in the order of creation below) and lives until the end.
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>

namespace storage {
class Connection;
}
class DeviceTable;
struct LiveTables;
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

  // Owned by the main window.
  storage::Connection* db = nullptr;          // "DBConnection", UI thread only
  QRecursiveMutex* deviceListLock = nullptr;  // device list changes, maintenance
  DeviceTable* devices = nullptr;             // the hidden device grid
  LiveTables* live = nullptr;
  QStringList* pendingNotifications = nullptr;  // lines waiting for the next dispatch
  Prompter* prompter = nullptr;
  const SystemSettings* settings = nullptr;   // held by the settings dialog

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
