#pragma once
// The chart's rules without the chart: which axis a series uses, the axis ranges and titles, the
// series titles, the bitmap name, and reading a device's values (statement C1).
#include <QDateTime>
#include <QList>
#include <QPointF>
#include <QString>

#include "storage/Database.h"

namespace reports::chart {

// What the chart needs of a chosen device (from the device list).
struct DeviceInfo {
  bool chosen = false;
  QString name;
  QString measurementType;
  QString units;
  QString alarmHigh;  // texts, parsed when the limit lines are drawn
  QString alarmLow;
  long long id = 0;
};

// name, three blanks, "start - end" as shown to the user; empty when the device is not chosen.
QString SeriesTitle(const DeviceInfo& d, const QDateTime& start, const QDateTime& end);

// The saved bitmap's name: ".bmp" is appended unless the first ".bmp" (case-sensitive) ends the
// chosen name.
QString BitmapFileName(const QString& chosen);

// Both ranges must start before they end.
inline bool RangesValid(const QDateTime& s1, const QDateTime& e1, const QDateTime& s2,
                        const QDateTime& e2) {
  return s1 < e1 && s2 < e2;
}

enum class HAxis { kBottom, kTop };
enum class VAxis { kLeft, kRight };

// Axes of device 2's series: values on the bottom axis with the same time or without device 1,
// else on top; on the right axis when device 1 is drawn with other units.
HAxis Values2Horizontal(bool device1Chosen, bool sameTime);
HAxis Limits2Horizontal(bool device1Chosen, bool sameRange);
VAxis Device2Vertical(const DeviceInfo& d1, const DeviceInfo& d2);

struct TimeAxisSetting {
  bool set = false;
  QDateTime min, max;
  QString title;
};
struct TimeAxes {
  TimeAxisSetting bottom, top;
};
TimeAxes PlanTimeAxes(const DeviceInfo& d1, const DeviceInfo& d2, bool sameTime,
                      const QDateTime& s1, const QDateTime& e1, const QDateTime& s2,
                      const QDateTime& e2);

// The times of the points drawn on one time axis.
struct TimeSpan {
  bool any = false;
  double first = 0.0, last = 0.0;  // ms since the epoch
  void Add(const QList<QPointF>& points);
};
// A time axis spans the data drawn on it: from its first to its last point, a lone point with a
// minute on either side. An axis without data keeps its planned range.
void FitToData(TimeAxisSetting& axis, const TimeSpan& data);

// Smallest and largest y of a series; an empty series counts as 0 for both.
struct Extent {
  double min = 0.0;
  double max = 0.0;
};
Extent ExtentOf(const QList<QPointF>& points);
// Values with their limit lines: the larger maximum of high line and values, the smaller minimum
// of low line and values.
Extent WithLimits(const Extent& values, const Extent& high, const Extent& low);

struct ValueAxisSetting {
  bool set = false;
  double min = 0.0, max = 0.0;
  QString title;
};
// The left and right axes' titles are always cleared first; a setting that is not set leaves the
// range as it is.
struct ValueAxes {
  ValueAxisSetting left, right;
};
ValueAxes PlanValueAxes(const DeviceInfo& d1, const DeviceInfo& d2, const Extent& e1,
                        const Extent& e2);

// A limit text as a number with the locale's decimal separator.
bool ParseLimit(const QString& text, double& out);

// Reads a device's drawable values of the range (x: local time in ms since the epoch). On a
// database error points is empty and the engine's text is returned.
QString LoadPoints(storage::Connection& db, long long sensorId, const QDateTime& start,
                   const QDateTime& end, QList<QPointF>& points);

}  // namespace reports::chart
