#pragma once
// A device record as the API shows it: a JSON object named by the sensor table's columns,
// every field a text as stored, "id" a number.
#include <QJsonObject>
#include <QString>

#include "devices/DeviceRecord.h"
#include "devices/Templates.h"

QJsonObject DeviceJson(const DeviceRecord& r);
// The fields a template sets (settings rows 1..19 are fields 0..18), as DeviceJson names them.
QJsonObject TemplateDeviceJson(const DeviceTemplate& t);

// Writes the device fields present in o over r ("id" and unknown members are ignored). A field
// that is not a text leaves r as it was and is named in *field, with why in *message.
bool ReadDeviceJson(const QJsonObject& o, DeviceRecord& r, QString* field, QString* message);
