#pragma once
// What a face changed, found by comparing the configuration before and after: the device list
// (table sensor), every key of the INI file and the notification conditions. The desktop
// compares around each command, the service around each reload, so a key or a device column
// added later is audited without more code.
#include <QJsonObject>
#include <utility>
#include <vector>

#include "accounts/Audit.h"

namespace accounts {

struct ConfigSnapshot {
  bool taken = false;
  QJsonObject devices;     // id -> {column: value, "id": id} of table sensor
  QJsonObject settings;    // "SECTION/KEY" -> value text of the INI file
  QJsonObject conditions;  // condition name -> [{"sensor_id": n, "alarm": a}, ...]
};

// Reads the three now. Throws storage::DbError.
ConfigSnapshot TakeSnapshot(storage::Connection& db, const QString& iniPath);

// INI keys that hold secrets: the ones stored encrypted (mail host, user, password and
// recipients; MQTT user and password) and any whose name IsSecretName.
bool IsSecretSetting(const QString& key);

// The keys whose values differ; each side holds its own value (a key missing on one side is
// missing there).
std::pair<QJsonObject, QJsonObject> ChangedKeys(const QJsonObject& before,
                                                const QJsonObject& after);

// One row per device added, edited (its whole record before and after) or deleted, then one
// for the changed settings keys and one for the changed conditions; secrets as "changed".
std::vector<AuditEntry> ConfigChanges(const ConfigSnapshot& before, const ConfigSnapshot& after,
                                      const QString& actor, const QString& face);

}  // namespace accounts
