/*
 * Builds before-and-after pictures of the configuration as JSON and turns their differences into
 * audit entries. TakeSnapshot reads the sensor table, the notification conditions and every INI
 * key. ConfigChanges, given two taken snapshots, emits the rows for each device first, then one
 * settings row and one conditions row, each only when something differs. Secret values become
 * "changed" before an entry is built: device records through RedactSecrets, settings keys through
 * IsSecretSetting.
 */
#include "accounts/AuditChanges.h"

#include <QJsonArray>
#include <QSet>
#include <QSettings>
#include <algorithm>

namespace accounts {

namespace {

// The query window's choice of devices, not configuration.
const QString kSelectedColumn = QStringLiteral("selected");

// Columns are read generically with select *, so a new column is picked up without code; id stays
// a number, other values become text or null.
QJsonObject ReadDevices(storage::Connection& db) {
  QJsonObject out;
  storage::Statement s(db, "select * from sensor order by id;");
  while (s.Next()) {
    QJsonObject d;
    for (int i = 0; i < s.ColumnCount(); ++i) {
      const QString name = s.ColumnName(i);
      if (name == QLatin1String("id"))
        d.insert(name, s.Int(i));
      else if (name != kSelectedColumn)
        d.insert(name, s.IsNull(i) ? QJsonValue() : QJsonValue(s.Text(i)));
    }
    // Keyed by the id in decimal: id 7 becomes "7".
    out.insert(QString::number(d.value(QLatin1String("id")).toInteger()), d);
  }
  return out;
}

// The left join keeps a condition that has no events as an empty array; each result row is
// appended to the array under its name, in sensor_id then alarm order.
QJsonObject ReadConditions(storage::Connection& db) {
  QJsonObject out;
  storage::Statement s(
      db,
      "select l.name, c.sensor_id, c.alarm from mail_cnd_list l left join "
      "mail_cnd c on c.condition_id = l.id order by l.name, c.sensor_id, c.alarm;");
  while (s.Next()) {
    QJsonArray events = out.value(s.Text(0)).toArray();
    // A null sensor_id is the left join's row for a condition with no events.
    if (!s.IsNull(1)) events.append(QJsonObject{{"sensor_id", s.Int(1)}, {"alarm", s.Int(2)}});
    out.insert(s.Text(0), events);
  }
  return out;
}

QJsonObject ReadSettings(const QString& iniPath) {
  QJsonObject out;
  const QSettings ini(iniPath, QSettings::IniFormat);
  for (const QString& key : ini.allKeys()) {
    const QVariant v = ini.value(key);
    // An unquoted value with commas reads as a list.
    out.insert(key,
               v.userType() == QMetaType::QStringList ? v.toStringList().join(',') : v.toString());
  }
  return out;
}

// The name comes from the after side unless the device was deleted.
QString DeviceObject(const QString& id, const QJsonObject& before, const QJsonObject& after) {
  const QString name = (after.isEmpty() ? before : after).value(QLatin1String("name")).toString();
  return QStringLiteral("device %1 (%2)").arg(id, name);
}

void AddDeviceChanges(const ConfigSnapshot& b, const ConfigSnapshot& a, const QString& actor,
                      const QString& face, std::vector<AuditEntry>& out) {
  // The union of both sides' ids is sorted by number so that "10" comes after "9"; unique then
  // drops the copy of each id found on both sides, which must be adjacent.
  QStringList ids = b.devices.keys() + a.devices.keys();
  std::sort(ids.begin(), ids.end(),
            [](const QString& x, const QString& y) { return x.toLongLong() < y.toLongLong(); });
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (const QString& id : ids) {
    const QJsonObject before = b.devices.value(id).toObject();
    const QJsonObject after = a.devices.value(id).toObject();
    if (before == after) continue;
    // A missing side reads as an empty object: nothing before means added, nothing after means
    // deleted, otherwise edited.
    const char* action = before.isEmpty()  ? kActionDeviceAdd
                         : after.isEmpty() ? kActionDeviceDelete
                                           : kActionDeviceEdit;
    // The missing side is stored as null, which Append writes as ''.
    out.push_back({actor, face, QLatin1String(action), DeviceObject(id, before, after),
                   before.isEmpty() ? QJsonValue() : QJsonValue(RedactSecrets(before)),
                   after.isEmpty() ? QJsonValue() : QJsonValue(RedactSecrets(after))});
  }
}

// A changed secret key still appears, but both its old and new values read "changed".
QJsonObject HideSecretSettings(QJsonObject o) {
  for (auto it = o.begin(); it != o.end(); ++it)
    if (IsSecretSetting(it.key())) it.value() = QLatin1String(kChanged);
  return o;
}

// One settings.change row for the keys that differ, when any do; settings: hide secret keys.
void AddKeyChanges(const QJsonObject& b, const QJsonObject& a, const QString& object, bool settings,
                   const QString& actor, const QString& face, std::vector<AuditEntry>& out) {
  auto [before, after] = ChangedKeys(b, a);
  if (before.isEmpty() && after.isEmpty()) return;
  // Secrets are hidden after ChangedKeys, so a change to a secret value is still detected.
  if (settings) before = HideSecretSettings(before), after = HideSecretSettings(after);
  out.push_back({actor, face, QLatin1String(kActionSettingsChange), object, before, after});
}

}  // namespace

ConfigSnapshot TakeSnapshot(storage::Connection& db, const QString& iniPath) {
  ConfigSnapshot s;
  s.devices = ReadDevices(db);
  s.conditions = ReadConditions(db);
  s.settings = ReadSettings(iniPath);
  s.taken = true;
  return s;
}

bool IsSecretSetting(const QString& key) {
  // The key is compared upper-cased, so "ms/p1" matches too.
  static const QSet<QString> encrypted = {"MS/P1", "MS/P2", "MS/P3", "MS/P4", "MQTT/P1", "MQTT/P2"};
  if (encrypted.contains(key.toUpper())) return true;
  // Only the part after the last '/' is tested; a key without '/' gives -1 + 1 = 0, which is the
  // whole key.
  return IsSecretName(key.mid(key.lastIndexOf(QLatin1Char('/')) + 1));
}

std::pair<QJsonObject, QJsonObject> ChangedKeys(const QJsonObject& before,
                                                const QJsonObject& after) {
  std::pair<QJsonObject, QJsonObject> out;
  // A key whose value differs goes into both sides; a key on one side only goes into that side
  // alone.
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!after.contains(it.key()) || after.value(it.key()) != it.value())
      out.first.insert(it.key(), it.value());
  for (auto it = after.begin(); it != after.end(); ++it)
    if (!before.contains(it.key()) || before.value(it.key()) != it.value())
      out.second.insert(it.key(), it.value());
  return out;
}

std::vector<AuditEntry> ConfigChanges(const ConfigSnapshot& before, const ConfigSnapshot& after,
                                      const QString& actor, const QString& face) {
  std::vector<AuditEntry> out;
  // An untaken snapshot (a failed read) yields no rows, instead of reporting every device and key
  // as added or deleted.
  if (!before.taken || !after.taken) return out;
  AddDeviceChanges(before, after, actor, face, out);
  AddKeyChanges(before.settings, after.settings, QStringLiteral("settings"), true, actor, face,
                out);
  AddKeyChanges(before.conditions, after.conditions, QStringLiteral("notification conditions"),
                false, actor, face, out);
  return out;
}

}  // namespace accounts
