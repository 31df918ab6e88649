#pragma once
// How the Measured Value cell is drawn for an alarm state.
#include <QColor>
#include <QString>

struct ValueCellStyle {
  QColor background;
  QColor text;
};

ValueCellStyle StatusColours(int status);
// "---" for the three error sentinels, else the value in the displaying format.
QString ValueCellText(double value, const QString& pattern);
