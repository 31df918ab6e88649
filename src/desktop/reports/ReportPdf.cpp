/*
 * Paints a report onto a PDF writer. WriteReportPdf sets up an A4 portrait page with 15 mm margins
 * at kDpi, opens a painter and hands each device in turn to the private Pages class. A report with
 * no devices gets a single "No devices." page instead. Pages keeps a vertical cursor y_ in
 * millimetres: Header resets it to zero, and Text, Row and the chart step move it down. Each
 * device except the first starts on a new page, and excursion rows break onto a fresh page with a
 * repeated header when they near the bottom. If starting or ending the painter fails, the same
 * error text is returned; empty means success.
 */
#include "desktop/reports/ReportPdf.h"

#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <algorithm>

#include "desktop/reports/ReportPdfChart.h"
#include "reports/ReportCsv.h"

namespace reportpdf {
namespace {

using namespace reports::report;

// The writer's resolution and Mm both use this value, so they always agree: one millimetre is 300
// / 25.4 ≈ 11.81 device pixels.
constexpr int kDpi = 300;

// Paints the pages; every length is given in millimetres of the printable area.
class Pages {
 public:
  Pages(QPdfWriter& w, QPainter& p, const Report& r, const QString& title)
      : w_(w), p_(p), r_(r), title_(title) {
    // The printable area in pixels at kDpi is divided by the pixels per millimetre, so width_ and
    // height_ are in mm. For example, 210 mm of A4 minus two 15 mm margins gives 180 mm.
    const QRect area = w.pageLayout().paintRectPixels(kDpi);
    width_ = area.width() / Mm(1);
    height_ = area.height() / Mm(1);
  }

  void Device(const DeviceSummary& d, bool first) {
    // Every device after the first opens its own page, so the header always sits at the top.
    if (!first) w_.newPage();
    Header();
    Text(QStringLiteral("%1 [%2]").arg(d.name, d.units), 13, true);
    y_ += 2;
    for (const auto& [label, value] : Figures(d)) Pair(label, value);
    y_ += 3;
    DrawChart(p_, QRectF(Mm(0), Mm(y_), Mm(width_), Mm(70)), d, r_);
    // The 76 mm step leaves 6 mm of space below the 70 mm chart box before the excursion list.
    y_ += 76;
    Excursions(d);
  }

  void Empty() {
    Header();
    Text(QStringLiteral("No devices."), 10, false);
  }

 private:
  // Millimetres to device pixels, e.g. Mm(25.4) = 300.
  double Mm(double v) const { return v * kDpi / 25.4; }

  void Header() {
    // Back to the top of the page, so Header must follow a page break or the start of the
    // document.
    y_ = 0;
    Text(title_, 16, true);
    Text(QStringLiteral("Period %1 to %2, save interval %3 s")
             .arg(MomentText(r_.from.toMSecsSinceEpoch()), MomentText(r_.to.toMSecsSinceEpoch()))
             .arg(r_.saveInterval),
         9, false);
    y_ += 3;
  }

  void Text(const QString& s, double pt, bool bold, double x = 0, double w = -1) {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPointSizeF(pt);
    f.setBold(bold);
    p_.setFont(f);
    // With no width given, the box runs from x to the right edge, and only such calls move y_
    // down. Calls with a width (Pair's label, Row's cells) leave the cursor for the caller, so
    // several boxes can share one line.
    const double width = w < 0 ? width_ - x : w;
    const QString shown = QFontMetricsF(f, &w_).elidedText(s, Qt::ElideRight, Mm(width));
    // For example, 9.5 pt gives about 4.86 mm. Text wider than its box is cut with an ellipsis.
    const double h = pt * 0.3528 * 1.45;  // points to millimetres, with line spacing
    p_.drawText(QRectF(Mm(x), Mm(y_), Mm(width), Mm(h)), Qt::AlignLeft | Qt::AlignVCenter, shown);
    if (w < 0) y_ += h;
  }

  void Pair(const QString& label, const QString& value) {
    // The label keeps a 70 mm column; only the value's full-width call advances the line.
    Text(label, 9.5, false, 0, 70);
    Text(value, 9.5, true, 70);
  }

  std::vector<std::pair<QString, QString>> Figures(const DeviceSummary& d) const {
    const QString u = QLatin1Char(' ') + d.units;
    // Without readings, minimum, maximum and mean show "-" rather than numbers.
    const bool any = d.readings > 0;
    std::vector<std::pair<QString, QString>> f = {
        {QStringLiteral("Periodic readings"), QStringLiteral("%1 of %2 expected (%3 %)")
                                                  .arg(d.readings)
                                                  .arg(d.expected)
                                                  .arg(PercentText(d.completeness))},
        {QStringLiteral("Minimum"), any ? NumberText(d.min) + u : QStringLiteral("-")},
        {QStringLiteral("Maximum"), any ? NumberText(d.max) + u : QStringLiteral("-")},
        {QStringLiteral("Mean"), any ? NumberText(d.mean) + u : QStringLiteral("-")}};
    if (d.mkt)
      f.push_back({QStringLiteral("Mean kinetic temperature"),
                   NumberText(*d.mkt) + u + QStringLiteral("  (ΔH/R = 10000 K)")});
    // The limits row appears only when both bounds are set.
    if (d.alarmLow && d.alarmHigh)
      f.push_back(
          {QStringLiteral("Alarm limits"),
           NumberText(*d.alarmLow) + QStringLiteral(" to ") + NumberText(*d.alarmHigh) + u});
    f.push_back({QStringLiteral("Time in alarm"), MinutesText(d.alarmMs) + QStringLiteral(" min")});
    f.push_back({QStringLiteral("Excursions"), QString::number(d.excursions.size())});
    return f;
  }

  // Column x positions and widths (mm) of the excursion table.
  static constexpr double kCols[][2] = {{0, 10},   {10, 42},  {52, 42}, {94, 15},
                                        {109, 15}, {124, 32}, {156, 0}};

  void Row(const QStringList& cells, bool bold) {
    // When the cursor is within 8 mm of the bottom, the row goes on a new page after the title and
    // period. The column headings are not repeated.
    if (y_ > height_ - 8) {
      w_.newPage();
      Header();
    }
    for (int i = 0; i < cells.size(); ++i) {
      // The last cell stretches to the right edge, so the final kCols width is never read.
      const double x = kCols[i][0], w = i + 1 == cells.size() ? width_ - x : kCols[i][1];
      Text(cells[i], 8, bold, x, w);
    }
    // One 8 pt line: 8 × 0.3528 × 1.45 ≈ 4.09 mm.
    y_ += 8 * 0.3528 * 1.45;
  }

  void Excursions(const DeviceSummary& d) {
    if (d.excursions.empty()) return;
    Text(QStringLiteral("Excursions"), 11, true);
    Row({"Kind", "Start", "End", "Minutes", "Peak", "Acknowledged by", "Comment"}, true);
    for (const Excursion& e : d.excursions) {
      // Excursions without an acknowledgement fill their last two cells from a default-constructed
      // Acknowledgement.
      const Acknowledgement a = e.ack.value_or(Acknowledgement{});
      Row({KindText(e.kind),
           MomentText(e.startMs) + (e.beganBefore ? QStringLiteral(" <") : QString()),
           MomentText(e.endMs) + (e.lastsBeyond ? QStringLiteral(" >") : QString()),
           MinutesText(e.endMs - e.startMs), NumberText(e.peak), a.actor, a.comment},
          false);
    }
  }

  QPdfWriter& w_;
  QPainter& p_;
  const Report& r_;
  QString title_;
  double width_ = 0, height_ = 0, y_ = 0;
};

}  // namespace

QString WriteReportPdf(const Report& report, const QString& title, QIODevice* out) {
  QPdfWriter w(out);
  w.setPageSize(QPageSize(QPageSize::A4));
  w.setPageOrientation(QPageLayout::Portrait);
  w.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
  w.setResolution(kDpi);
  w.setTitle(title);
  w.setCreator(QStringLiteral("Climora"));
  QPainter p;
  if (!p.begin(&w)) return QStringLiteral("The PDF could not be written.");
  // Pages reads the page layout in its constructor, so it must be built after the size, margins
  // and resolution are set.
  Pages pages(w, p, report, title);
  if (report.devices.empty()) pages.Empty();
  for (size_t i = 0; i < report.devices.size(); ++i) pages.Device(report.devices[i], i == 0);
  // Ending the painter finishes the document; a failure there is reported like a failed start.
  if (!p.end()) return QStringLiteral("The PDF could not be written.");
  return {};
}

}  // namespace reportpdf
