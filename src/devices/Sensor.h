#pragma once
// The device dialog: template list, settings grid, redirection grid and description.
#include <QDialog>

#include "devices/DeviceRecord.h"

class TSensorForm : public QDialog {
  Q_OBJECT
 public:
  TSensorForm(QWidget* parent, const QString& templateFolder);

  // Fills both grids' value columns (and the label column) from a device record.
  void SetRecord(const DeviceRecord& r);
  // The 22 fields as the grids hold them (column 22, the id, is left empty).
  DeviceRecord Record() const;
  void ClearDescription();

 private:
  QString templateFolder_;
  DeviceRecord record_;
};
