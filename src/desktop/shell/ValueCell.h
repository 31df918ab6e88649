#pragma once
// How the Measured Value cell is drawn for an alarm state.
#include <QColor>
#include <QString>

struct ValueCellStyle {
  QColor background;
  QColor text;
};

ValueCellStyle StatusColours(int status);
// "---" for an error reading, else the value in the displaying format (a real -100 included).
QString ValueCellText(double value, int error, const QString& pattern);
