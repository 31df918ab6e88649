/*
 * Maps a numeric alarm state to the cell's background and text colours, and a reading to the text
 * the cell shows.
 */
#include "desktop/shell/ValueCell.h"

#include "acquisition/Evaluation.h"

ValueCellStyle StatusColours(int status) {
  switch (status) {
    case 0: return {QColor(0, 255, 0), Qt::black};
    case 1: return {Qt::yellow, Qt::black};
    case 2: return {Qt::red, Qt::white};
    case 3:
    case 4:
    case 5: return {Qt::black, Qt::yellow};
    default: return {Qt::white, Qt::black};
  }
}

QString ValueCellText(double value, int error, const QString& pattern) {
  // Any non-zero error wins over the value, which is then not formatted at all.
  if (error != 0) return QStringLiteral("---");
  return FormatValue(value, pattern);
}
