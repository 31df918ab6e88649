/*
 * The chart's decisions as plain functions, with no widgets involved. They cover the axis each
 * series goes on, the time and value ranges with their titles, and reading a device's points from
 * statement C1. PlanTimeAxes and PlanValueAxes give the planned axes. The time axes can then be
 * narrowed by FitToData, using a TimeSpan filled from the points LoadPoints read. The value
 * extents come from ExtentOf, widened by WithLimits when limit lines are drawn.
 */
#include "reports/ChartData.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

#include "acquisition/Evaluation.h"
#include "reports/RawQuery.h"
#include "reports/StoredTime.h"
#include "storage/Sqlcommands.h"

namespace reports::chart {

namespace {

// A bound that is no date-time fails the statement instead of comparing with an empty text.
QString NonEmpty(const QString& bound) {
  // The code-0 DbError is caught in LoadPoints, which returns its message like any other database
  // error.
  if (bound.isEmpty()) throw storage::DbError(0, QStringLiteral("invalid date-time parameter"));
  return bound;
}

const QString kBlanks = QStringLiteral("   ");
const QString kDateTime = QStringLiteral("Date Time");

ValueAxisSetting Axis(const DeviceInfo& d, bool withName, const Extent& e) {
  ValueAxisSetting a;
  a.set = true;
  // The range gets one unit of margin around the rounded data. Example: values from 18.3 to 24.6
  // give an axis from 17 to 26.
  a.min = std::floor(e.min) - 1;
  a.max = std::ceil(e.max) + 1;
  a.title = (withName ? d.name + kBlanks : QString()) + d.measurementType + kBlanks + d.units;
  return a;
}

}  // namespace

QString SeriesTitle(const DeviceInfo& d, const QDateTime& start, const QDateTime& end) {
  if (!d.chosen) return {};
  return d.name + kBlanks + DateTimeText(start) + QStringLiteral(" - ") + DateTimeText(end);
}

QString BitmapFileName(const QString& chosen) {
  // Example: "chart.bmp" has the match at index 5, so pos is 6, and 6 + 3 equals the size 9: the
  // name is kept. "chart.bmp.old" gets ".bmp" appended.
  const qsizetype pos = chosen.indexOf(QLatin1String(".bmp")) + 1;  // 1-based, 0 when absent
  return pos + 3 == chosen.size() ? chosen : chosen + QStringLiteral(".bmp");
}

HAxis Values2Horizontal(bool device1Chosen, bool sameTime) {
  return sameTime || !device1Chosen ? HAxis::kBottom : HAxis::kTop;
}

HAxis Limits2Horizontal(bool device1Chosen, bool sameRange) {
  return sameRange || !device1Chosen ? HAxis::kBottom : HAxis::kTop;
}

VAxis Device2Vertical(const DeviceInfo& d1, const DeviceInfo& d2) {
  // Device 2 goes on the right axis only when device 1 is drawn and their unit texts differ,
  // matching the two axes PlanValueAxes sets in that case.
  return d1.chosen && d1.units != d2.units ? VAxis::kRight : VAxis::kLeft;
}

TimeAxes PlanTimeAxes(const DeviceInfo& d1, const DeviceInfo& d2, bool sameTime,
                      const QDateTime& s1, const QDateTime& e1, const QDateTime& s2,
                      const QDateTime& e2) {
  TimeAxes t;
  // Only two chosen devices with different times need the top axis; each axis title then names its
  // device. With one device, the bottom axis gets the plain title.
  if (d1.chosen && d2.chosen && !sameTime) {
    t.bottom = {true, s1, e1, d1.name + kBlanks + kDateTime};
    t.top = {true, s2, e2, d2.name + kBlanks + kDateTime};
  } else if (d1.chosen) {
    t.bottom = {true, s1, e1, kDateTime};
  } else if (d2.chosen) {
    t.bottom = {true, s2, e2, kDateTime};
  }
  return t;
}

void TimeSpan::Add(const QList<QPointF>& points) {
  for (const QPointF& p : points) {
    // The first point seeds both ends, because the zero defaults are no time.
    first = any ? std::min(first, p.x()) : p.x();
    last = any ? std::max(last, p.x()) : p.x();
    any = true;
  }
}

void FitToData(TimeAxisSetting& axis, const TimeSpan& data) {
  if (!axis.set || !data.any) return;
  // A single moment would give an empty range, so it is widened by 60000 ms on each side. Example:
  // one point at t gives an axis from t − 1 min to t + 1 min.
  const qint64 lone = data.first == data.last ? 60000 : 0;
  axis.min = QDateTime::fromMSecsSinceEpoch(qint64(data.first) - lone);
  axis.max = QDateTime::fromMSecsSinceEpoch(qint64(data.last) + lone);
}

Extent ExtentOf(const QList<QPointF>& points) {
  // An empty series yields {0, 0}, so 0 enters any later min or max taken with it.
  if (points.isEmpty()) return {};
  Extent e{points.front().y(), points.front().y()};
  for (const QPointF& p : points) {
    e.min = std::min(e.min, p.y());
    e.max = std::max(e.max, p.y());
  }
  return e;
}

Extent WithLimits(const Extent& values, const Extent& high, const Extent& low) {
  return {std::min(low.min, values.min), std::max(high.max, values.max)};
}

ValueAxes PlanValueAxes(const DeviceInfo& d1, const DeviceInfo& d2, const Extent& e1,
                        const Extent& e2) {
  ValueAxes a;
  if (d1.chosen && !d2.chosen) {
    a.left = Axis(d1, false, e1);
  } else if (d2.chosen && !d1.chosen) {
    a.left = Axis(d2, false, e2);
  } else if (d1.chosen && d2.chosen && d1.units == d2.units) {
    a.left = Axis(d1, false, {std::min(e1.min, e2.min), std::max(e1.max, e2.max)});
  } else if (d1.chosen && d2.chosen) {
    a.left = Axis(d1, true, e1);
    a.right = Axis(d2, true, e2);
  }
  return a;
}

bool ParseLimit(const QString& text, double& out) {
  bool ok = false;
  // The default locale is used, so "12,5" parses only where the comma is the decimal separator;
  // surrounding blanks are ignored.
  out = QLocale().toDouble(text.trimmed(), &ok);
  return ok;
}

QString LoadPoints(storage::Connection& db, long long sensorId, const QDateTime& start,
                   const QDateTime& end, QList<QPointF>& points) {
  points.clear();
  try {
    RawQuery q(db, Sqlcommands::C1);
    // The bounds cover the repeated hour's runs; points outside [start, end] lie off the axis.
    q.BindText(":Pstarttime", NonEmpty(storage::CoveringStartText(start)));
    q.BindText(":Pstoptime", NonEmpty(storage::CoveringEndText(end)));
    q.BindInt(":Psensorid", sensorId);
    const int x = q.Column("x_time"), y = q.Column("y_value");
    LocalMsecs msecs;
    StoredTime t;
    // The bound texts are wider than the requested range, so these exact millisecond limits, both
    // included, filter the rows in the loop.
    const qint64 first = storage::ValidLocal(start).toMSecsSinceEpoch();
    const qint64 last = storage::ValidLocal(end).toMSecsSinceEpoch();
    while (q.Next()) {
      // A row whose stored time cannot be parsed is skipped, not reported as an error.
      if (!ParseStoredTime(q.Bytes(x), t)) continue;  // a row without a usable time is not drawn
      const qint64 ms = msecs(t);
      if (ms < first || ms > last) continue;  // brought in by the covering bounds only
      points.append(QPointF(double(ms), q.Double(y)));
    }
    return {};
  } catch (const storage::DbError& e) {
    points.clear();
    return e.message();
  }
}

}  // namespace reports::chart
