#include "acquisition/Evaluation.h"

#include <QLocale>

QString DateTimeText(const QDateTime& t) {
  QLocale loc;
  QString d = loc.toString(t.date(), QLocale::ShortFormat);
  if (t.time() == QTime(0, 0, 0)) return d;
  return d + ' ' + loc.toString(t.time(), QLocale::LongFormat);
}

QString FormatValue(double v, const QString& pattern) {
  const int dot = pattern.indexOf('.');
  const int decimals = dot < 0 ? 0 : int(pattern.size() - dot - 1);
  return QLocale().toString(v, 'f', decimals);
}

EvaluationResult EvaluateReading(LiveTables& live, int row, const DeviceRecord&,
                                 const QString&, double v, const QDateTime&) {
  std::lock_guard<std::mutex> g(live.snapshotLock);
  live.rowValue[size_t(row)] = v;
  return {};
}
