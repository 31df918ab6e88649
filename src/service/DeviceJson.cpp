/*
 * Converts device records and templates to JSON objects keyed by the sensor table's column names,
 * and writes such objects back onto a record.
 */
#include "service/DeviceJson.h"

QJsonObject DeviceJson(const DeviceRecord& r) {
  QJsonObject o;
  const QStringList& cols = DeviceTableColumns();
  for (int f = 0; f < kDeviceFieldCount; ++f) o.insert(cols[f], r[f]);
  // Inserted after the loop, so a column named "id" would have its text replaced by this number.
  o.insert(QStringLiteral("id"), r[kSensorId].toLongLong());
  return o;
}

QJsonObject TemplateDeviceJson(const DeviceTemplate& t) {
  QJsonObject o;
  const QStringList& cols = DeviceTableColumns();
  for (int i = 0; i < kSettingsRows; ++i)
    if (t.rows[size_t(i)]) o.insert(cols[i], *t.rows[size_t(i)]);
  return o;
}

bool ReadDeviceJson(const QJsonObject& o, DeviceRecord& r, QString* field, QString* message) {
  const QStringList& cols = DeviceTableColumns();
  // Changes go to a copy, so a non-text field found midway leaves r unchanged.
  DeviceRecord out = r;
  for (int f = 0; f < kDeviceFieldCount; ++f) {
    const auto it = o.constFind(cols[f]);
    if (it == o.constEnd()) continue;
    if (!it->isString()) {
      *field = cols[f];
      *message = QStringLiteral("%1 must be a text (as the device list stores it).").arg(cols[f]);
      return false;
    }
    out[f] = it->toString();
  }
  r = out;
  return true;
}
