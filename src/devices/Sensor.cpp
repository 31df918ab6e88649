/*
 * Keeps a copy of the record given to SetRecord and returns it with the id cleared.
 */
#include "devices/Sensor.h"

TSensorForm::TSensorForm(QWidget* parent, const QString& templateFolder)
    : QDialog(parent), templateFolder_(templateFolder) {}

void TSensorForm::SetRecord(const DeviceRecord& r) { record_ = r; }

DeviceRecord TSensorForm::Record() const {
  DeviceRecord r = record_;
  r[kSensorId].clear();
  return r;
}

void TSensorForm::ClearDescription() {}
