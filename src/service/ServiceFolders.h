#pragma once
// Where climorad finds what it shares with the desktop program (Web, Sensor): beside the
// program, or in the shared data of an installed copy (<prefix>/share/climora).
#include <QDir>
#include <QFileInfo>
#include <QString>

inline QString SharedFolder(const QString& programDir, const QString& name) {
  const QString beside = programDir + QLatin1Char('/') + name;
  if (QFileInfo(beside).isDir()) return beside;
  return QDir::cleanPath(programDir + QStringLiteral("/../share/climora/") + name);
}
