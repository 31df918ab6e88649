/*
 * Draws one device's chart into a rectangle of a given painter. DrawChart builds a Frame that maps
 * times of the report period to x and values to y. It then shades the excursions and draws the
 * axes with their grid, the dashed alarm limits and the readings, in that order, so each layer
 * lies over the one before. The value range covers the readings and both limits, padded by 5 % or
 * at least 0.5. Series draws only the points Thin keeps and starts a new subpath where kept points
 * lie more than 1.5 save intervals apart.
 */
#include "desktop/reports/ReportPdfChart.h"

#include <QDateTime>
#include <QPainterPath>
#include <algorithm>

#include "reports/ReportCsv.h"

namespace reportpdf {
namespace {

using namespace reports::report;

struct Frame {
  QRectF plot;
  qint64 x0, x1;
  double y0, y1;
  double X(qint64 ms) const {
    // The time span is clamped to at least 1 ms so an empty period does not divide by zero. For
    // example, x0 = 0, x1 = 1000 and a plot 100 wide from 0 map 250 ms to 25.
    return plot.left() + plot.width() * double(ms - x0) / double(std::max<qint64>(1, x1 - x0));
  }
  // Has no such guard; it relies on DrawChart's padding to keep y1 above y0.
  double Y(double v) const { return plot.bottom() - plot.height() * (v - y0) / (y1 - y0); }
};

void SetFont(QPainter& p, double pt) {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPointSizeF(pt);
  p.setFont(f);
}

void Axes(QPainter& p, const Frame& f, double mm) {
  SetFont(p, 6.5);
  p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 0.15 * mm));
  // Five grid lines at quarters of the value range. Each is labelled in the 16 mm left inset, and
  // the pen turns black for the text and grey again for the next line.
  for (int i = 0; i <= 4; ++i) {
    const double v = f.y0 + (f.y1 - f.y0) * i / 4, y = f.Y(v);
    p.drawLine(QPointF(f.plot.left(), y), QPointF(f.plot.right(), y));
    p.setPen(Qt::black);
    p.drawText(QRectF(f.plot.left() - 15 * mm, y - 2 * mm, 14 * mm, 4 * mm),
               Qt::AlignRight | Qt::AlignVCenter, NumberText(v));
    p.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 0.15 * mm));
  }
  p.setPen(Qt::black);
  for (int i = 0; i <= 4; ++i) {
    const qint64 ms = f.x0 + (f.x1 - f.x0) * i / 4;
    const QString t = QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM. HH:mm"));
    // The last label ends at the frame's right edge rather than beyond the page's margin.
    const double x = i == 4 ? f.plot.right() - 24 * mm : f.X(ms) - 12 * mm;
    p.drawText(QRectF(x, f.plot.bottom() + 0.5 * mm, 24 * mm, 4 * mm),
               i == 4 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignCenter, t);
  }
  p.setPen(QPen(Qt::black, 0.2 * mm));
  p.drawRect(f.plot);
}

// The alarm limits as dashed red lines.
void Limits(QPainter& p, const Frame& f, const DeviceSummary& d, double mm) {
  QPen pen(QColor(0xc0, 0x20, 0x20), 0.25 * mm, Qt::DashLine);
  p.setPen(pen);
  for (const std::optional<double>& limit : {d.alarmLow, d.alarmHigh})
    if (limit)
      p.drawLine(QPointF(f.plot.left(), f.Y(*limit)), QPointF(f.plot.right(), f.Y(*limit)));
}

// The points worth drawing: per column of device pixels and stretch without a gap, the first,
// lowest, highest and last point. A month of readings then costs a few thousand points, and
// every peak stays visible.
std::vector<size_t> Thin(const DeviceSummary& d, const Frame& f, qint64 gap) {
  std::vector<size_t> keep;
  const auto& pts = d.points;
  size_t start = 0;
  // The loop runs one past the end, so the last run is closed by i == pts.size(); with no points
  // it never runs. A run ends when the next point falls in another pixel column (integer part of
  // X) or after a gap.
  for (size_t i = 1; i <= pts.size(); ++i) {
    const bool split = i == pts.size() || int(f.X(pts[i].ms)) != int(f.X(pts[start].ms)) ||
                       (gap > 0 && pts[i].ms - pts[i - 1].ms > gap);
    if (!split) continue;
    const auto [lo, hi] =
        std::minmax_element(pts.begin() + qsizetype(start), pts.begin() + qsizetype(i),
                            [](const Reading& a, const Reading& b) { return a.value < b.value; });
    size_t picks[] = {start, size_t(lo - pts.begin()), size_t(hi - pts.begin()), i - 1};
    // Sorting and dropping repeats keeps the indices increasing and each point once. For example,
    // a run 10..19 with its highest at 11 and lowest at 14 keeps 10, 11, 14 and 19.
    std::sort(std::begin(picks), std::end(picks));
    for (size_t k : picks)
      if (keep.empty() || keep.back() != k) keep.push_back(k);
    start = i;
  }
  return keep;
}

void Series(QPainter& p, const Frame& f, const DeviceSummary& d, int interval, double mm) {
  // For example, a 60 s interval gives 90 000 ms. An interval of zero or less never breaks the
  // line.
  const qint64 gap = qint64(interval) * 1500;  // more than 1.5 intervals apart: a break
  QPainterPath path;
  size_t prev = 0;
  bool first = true;
  for (size_t i : Thin(d, f, gap)) {
    const QPointF pt(f.X(d.points[i].ms), f.Y(d.points[i].value));
    // Measured from the previous kept point; Thin also ends runs at gaps, so both sides of a gap
    // are kept.
    const bool start = first || (gap > 0 && d.points[i].ms - d.points[prev].ms > gap);
    start ? path.moveTo(pt) : path.lineTo(pt);
    prev = i;
    first = false;
  }
  p.setPen(QPen(QColor(0x1f, 0x5f, 0xbf), 0.3 * mm));
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

}  // namespace

void DrawChart(QPainter& p, const QRectF& area, const DeviceSummary& d, const Report& r) {
  // Millimetres come from the painter's device, so on the 300 dpi writer they match the page code.
  const double mm = p.device()->logicalDpiX() / 25.4;
  // 16 mm are kept at the left for value labels and 5 mm at the bottom for time labels.
  Frame f{area.adjusted(16 * mm, 0, 0, -5 * mm), r.from.toMSecsSinceEpoch(),
          r.to.toMSecsSinceEpoch(), 0, 1};
  std::vector<double> ys;  // the range: the readings and the limits
  if (!d.points.empty()) {
    const auto [lo, hi] = std::minmax_element(d.points.begin(), d.points.end(),
                                              [](auto& a, auto& b) { return a.value < b.value; });
    ys = {lo->value, hi->value};
  }
  for (const std::optional<double>& limit : {d.alarmLow, d.alarmHigh})
    if (limit) ys.push_back(*limit);
  if (!ys.empty()) {
    f.y0 = *std::min_element(ys.begin(), ys.end());
    f.y1 = *std::max_element(ys.begin(), ys.end());
  }
  // Readings 20..30 give 19.5..30.5; a flat 21..21 gives 20.5..21.5. With no readings or limits,
  // the range 0..1 becomes -0.5..1.5.
  const double pad = std::max(0.5, (f.y1 - f.y0) * 0.05);
  f.y0 -= pad;
  f.y1 += pad;
  // Pen, brush and font changes are undone so the page painting that follows is unaffected.
  p.save();
  for (const Excursion& e : d.excursions)
    p.fillRect(
        QRectF(QPointF(f.X(e.startMs), f.plot.top()), QPointF(f.X(e.endMs), f.plot.bottom())),
        QColor(0xf5, 0xc6, 0xc6));
  Axes(p, f, mm);
  Limits(p, f, d, mm);
  Series(p, f, d, r.saveInterval, mm);
  p.restore();
}

}  // namespace reportpdf
