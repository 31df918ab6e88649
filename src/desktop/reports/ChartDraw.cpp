// Drawing the chart: series, limit lines and axes by the chart's rules.
#include <QCheckBox>
#include <QDateEdit>
#include <QLegendMarker>
#include <QTimeEdit>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "devices/DeviceTable.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/ChartView.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"

using namespace reports::chart;

namespace {

// The pen of one series. kLooks is indexed by SeriesId, so its entries follow the enum order.
struct SeriesLook {
  int width;
  QColor colour;
};
// Limit lines of device 1 in blue and of device 2 in gold; values in dark blue and dark orange.
const SeriesLook kLooks[TChartForm::kSeriesCount] = {
    {2, QColor(0x00, 0x00, 0xFF)}, {2, QColor(0x00, 0x00, 0xFF)}, {2, QColor(0xFF, 0xD7, 0x00)},
    {2, QColor(0xFF, 0xD7, 0x00)}, {3, QColor(0x00, 0x00, 0x8B)}, {3, QColor(0xFF, 0x8C, 0x00)}};

// Relies on the enum order: the four limit series come first (0 to 3), before kValues1 (4).
bool IsLimit(int id) {
  return id < TChartForm::kValues1;
}

// The locale's short date plus hours and minutes labels each tick.
QDateTimeAxis* TimeAxis() {
  auto* a = new QDateTimeAxis;
  a->setFormat(QLocale().dateFormat(QLocale::ShortFormat) + QStringLiteral(" HH:mm"));
  a->setMinorGridLineVisible(false);
  return a;
}

}  // namespace

// All six series start attached to the bottom and left axes and hidden. Draw re-attaches them
// later. Only value series get point labels, which show each point's y value clipped to the plot
// area. The time axes start at today 00:00 to tomorrow, and the value axes at -1 to 1.
void TChartForm::CreateChart() {
  chart_ = new QChart;
  chart_->legend()->setAlignment(Qt::AlignTop);
  chart_->legend()->setShowToolTips(true);  // a title cut for room shows whole on hover
  chart_->setTitle(QString());
  chart_->setAnimationOptions(QChart::NoAnimation);
  axisBottom_ = TimeAxis();
  axisTop_ = TimeAxis();
  axisLeft_ = new QValueAxis;
  axisRight_ = new QValueAxis;
  chart_->addAxis(axisBottom_, Qt::AlignBottom);
  chart_->addAxis(axisTop_, Qt::AlignTop);
  chart_->addAxis(axisLeft_, Qt::AlignLeft);
  chart_->addAxis(axisRight_, Qt::AlignRight);
  const QDateTime today(QDate::currentDate(), QTime(0, 0));
  for (QDateTimeAxis* a : {axisBottom_, axisTop_}) a->setRange(today, today.addDays(1));
  for (QValueAxis* a : {axisLeft_, axisRight_}) a->setRange(-1, 1);
  for (int i = 0; i < kSeriesCount; ++i) {
    auto* s = new QLineSeries;
    s->setPen(QPen(kLooks[i].colour, kLooks[i].width));
    if (!IsLimit(i)) {
      s->setPointLabelsFormat(QStringLiteral("@yPoint"));
      s->setPointLabelsClipping(true);
    }
    chart_->addSeries(s);
    s->attachAxis(axisBottom_);
    s->attachAxis(axisLeft_);
    s->setVisible(false);
    series_[size_t(i)] = s;
  }
  DBChart = new ChartView(chart_, this);
  DBChart->setObjectName(QStringLiteral("DBChart"));
  connect(DBChart, &ChartView::undoZoom, this, &TChartForm::OnDBChartUndoZoom);
  // Nothing is visible yet, so this hides the top and right axes and the limit markers from the
  // start.
  RefreshLegendAndAxes();
}

// Ends pass Occurrence::kSecond, while starts use CombineLocal's default. With same time, device 2
// copies device 1's range and ignores its own disabled pickers.
TChartForm::Ranges TChartForm::CurrentRanges() const {
  Ranges r;
  using storage::CombineLocal;
  const auto later = storage::Occurrence::kSecond;
  r.s1 = CombineLocal(StartDatePicker->date(), StartTimePicker->time());
  r.e1 = CombineLocal(EndDatePicker->date(), EndTimePicker->time(), later);
  r.s2 = CombineLocal(StartDatePicker2->date(), StartTimePicker2->time());
  r.e2 = CombineLocal(EndDatePicker2->date(), EndTimePicker2->time(), later);
  if (CheckBoxSameTime->isChecked()) {
    r.s2 = r.s1;
    r.e2 = r.e1;
  }
  return r;
}

// Returns a default DeviceInfo, with chosen not set here, for rows below 1, a missing table or an
// unknown row. An id that is not a number becomes -1.
DeviceInfo TChartForm::Device(int row) const {
  DeviceInfo d;
  if (row < 1 || !ctx_.devices || !ctx_.devices->HasRow(row)) return d;
  const DeviceRecord& r = ctx_.devices->Row(row);
  d.chosen = true;
  d.name = r[kName];
  d.measurementType = r[kMeasurementType];
  d.units = r[kUnits];
  d.alarmHigh = r[kAlarmHigh];
  d.alarmLow = r[kAlarmLow];
  bool ok = false;
  d.id = r[kSensorId].toLongLong(&ok);
  if (!ok) d.id = -1;
  return d;
}

// Without a prompter, errors are dropped silently.
void TChartForm::ReportError(const QString& text) {
  // Not modal: an automatic redraw runs while the periodic save waits for it.
  if (ctx_.prompter)
    ctx_.prompter->Notify(this, QStringLiteral("Error"), text, QMessageBox::Critical);
}

void TChartForm::DisplayData() {
  Draw(CurrentRanges(), true);
}

// The zoom is undone first, so the axes are set on an unzoomed view. A load failure stops the draw
// after refreshing the legend, leaving any series already loaded visible. The value axes are
// scaled last because they read the points that the earlier steps filled.
void TChartForm::Draw(const Ranges& r, bool askOnBadRange) {
  DBChart->UndoZoom();
  if (!RangesValid(r.s1, r.e1, r.s2, r.e2)) {
    if (askOnBadRange && ctx_.prompter)
      ctx_.prompter->Ask(this, QStringLiteral("Question"),
                         QStringLiteral("Start Time must be smaller than End Time"),
                         QMessageBox::Question, QMessageBox::Ok);
    return;
  }
  const DeviceInfo d1 = Device(device1_), d2 = Device(device2_);
  // Both titles are set even for an unchosen device. Its series stays cleared and hidden.
  Series(kValues1)->setName(SeriesTitle(d1, r.s1, r.e1));
  Series(kValues2)->setName(SeriesTitle(d2, r.s2, r.e2));
  for (SeriesId id : {kValues1, kValues2}) {
    Series(id)->clear();
    Series(id)->setVisible(false);
  }
  if (d1.chosen) {
    Attach(kValues1, HAxis::kBottom, VAxis::kLeft);
    if (!LoadValues(kValues1, d1, r.s1, r.e1)) return RefreshLegendAndAxes();
  }
  if (d2.chosen) {
    // Device 2's limit lines are given the same vertical axis as its values. DrawLimitLines later
    // changes only their horizontal axis.
    const VAxis v = Device2Vertical(d1, d2);
    Attach(kValues2, Values2Horizontal(d1.chosen, CheckBoxSameTime->isChecked()), v);
    for (SeriesId id : {kHigh2, kLow2}) Attach(id, HAxis::kBottom, v);
    if (!LoadValues(kValues2, d2, r.s2, r.e2)) return RefreshLegendAndAxes();
  }
  if (!DrawLimitLines(r)) return RefreshLegendAndAxes();
  SetLimitActivity();
  ApplyTimeAxes(r);
  RescaleValueAxes();
}

// With no connection, the error saved by the constructor is reported. The series' points are
// replaced as a whole, and its labels follow the check box.
bool TChartForm::LoadValues(SeriesId id, const DeviceInfo& d, const QDateTime& s,
                            const QDateTime& e) {
  if (!db_) {
    ReportError(dbOpenError_);
    return false;
  }
  QList<QPointF> points;
  const QString err = LoadPoints(*db_, d.id, s, e, points);
  if (!err.isEmpty()) {
    ReportError(err);
    return false;
  }
  QLineSeries* series = Series(id);
  series->replace(points);
  series->setPointLabelsVisible(CheckBoxValueOnChart->isChecked());
  series->setVisible(true);
  return true;
}

bool TChartForm::DrawLimitLines(const Ranges& r) {
  const DeviceInfo d1 = Device(device1_), d2 = Device(device2_);
  if (d1.chosen) {
    for (SeriesId id : {kHigh1, kLow1}) Attach(id, HAxis::kBottom, VAxis::kLeft);
    if (!DrawLimitPair(kHigh1, kLow1, d1, r.s1, r.e1)) return false;
  }
  if (d2.chosen) {
    // Compares exact moments, which is true when same time copies device 1's range.
    const bool sameRange = r.s2 == r.s1 && r.e2 == r.e1;
    // This Attach overload keeps each line's current vertical axis, which Draw has just set.
    for (SeriesId id : {kHigh2, kLow2}) Attach(id, Limits2Horizontal(d1.chosen, sameRange));
    if (!DrawLimitPair(kHigh2, kLow2, d2, r.s2, r.e2)) return false;
  }
  return true;
}

// Each limit becomes a flat two-point line at y from s to e, in milliseconds since the epoch. For
// example, a high of "30" over 10:00 to 11:00 gives (ms(10:00), 30) and (ms(11:00), 30).
bool TChartForm::DrawLimitPair(SeriesId high, SeriesId low, const DeviceInfo& d, const QDateTime& s,
                               const QDateTime& e) {
  const std::pair<SeriesId, QString> lines[2] = {{high, d.alarmHigh}, {low, d.alarmLow}};
  for (const auto& [id, text] : lines) {
    // The series is cleared before parsing, so a line whose text fails to parse is left empty. If
    // only the low fails, the high line stays drawn.
    Series(id)->clear();
    double y = 0;
    if (!ParseLimit(text, y)) {
      ReportError(QStringLiteral("'%1' is not a valid floating point value").arg(text));
      return false;
    }
    Series(id)->replace(
        {QPointF(double(s.toMSecsSinceEpoch()), y), QPointF(double(e.toMSecsSinceEpoch()), y)});
  }
  return true;
}

// A limit line is visible only when limits are on and its device is chosen.
void TChartForm::SetLimitActivity() {
  const bool show = CheckBoxShowLimits->isChecked();
  const bool c1 = Device(device1_).chosen, c2 = Device(device2_).chosen;
  Series(kHigh1)->setVisible(show && c1);
  Series(kLow1)->setVisible(show && c1);
  Series(kHigh2)->setVisible(show && c2);
  Series(kLow2)->setVisible(show && c2);
  RefreshLegendAndAxes();
}

// The planned axis settings are adjusted by the points of visible value series, grouped by whether
// each series sits on the top or the bottom axis. Only settings marked set are applied.
void TChartForm::ApplyTimeAxes(const Ranges& r) {
  TimeAxes t = PlanTimeAxes(Device(device1_), Device(device2_), CheckBoxSameTime->isChecked(), r.s1,
                            r.e1, r.s2, r.e2);
  TimeSpan bottom, top;
  for (SeriesId id : {kValues1, kValues2}) {
    QLineSeries* s = Series(id);
    if (s->isVisible()) (s->attachedAxes().contains(axisTop_) ? top : bottom).Add(s->points());
  }
  FitToData(t.bottom, bottom);
  FitToData(t.top, top);
  const std::pair<QDateTimeAxis*, const TimeAxisSetting*> axes[2] = {{axisBottom_, &t.bottom},
                                                                     {axisTop_, &t.top}};
  for (const auto& [axis, s] : axes) {
    if (!s->set) continue;
    axis->setRange(s->min, s->max);
    axis->setTitleText(s->title);
  }
}

// Each side's extent comes from its value points and is widened by the limit lines only when they
// are shown. Titles are cleared first, so an unset axis loses its old title.
void TChartForm::RescaleValueAxes() {
  auto extent = [this](SeriesId values, SeriesId high, SeriesId low) {
    const Extent v = ExtentOf(Series(values)->points());
    if (!CheckBoxShowLimits->isChecked()) return v;
    return WithLimits(v, ExtentOf(Series(high)->points()), ExtentOf(Series(low)->points()));
  };
  const ValueAxes a =
      PlanValueAxes(Device(device1_), Device(device2_), extent(kValues1, kHigh1, kLow1),
                    extent(kValues2, kHigh2, kLow2));
  const std::pair<QValueAxis*, const ValueAxisSetting*> axes[2] = {{axisLeft_, &a.left},
                                                                   {axisRight_, &a.right}};
  for (const auto& [axis, s] : axes) {
    axis->setTitleText(QString());
    if (s->set) {
      axis->setRange(s->min, s->max);
      axis->setTitleText(s->title);
    }
  }
}

// Axes other than the wanted pair are detached first. Then only the missing ones are attached, so
// each series ends with exactly one horizontal and one vertical axis.
void TChartForm::Attach(SeriesId id, HAxis h, VAxis v) {
  QLineSeries* s = Series(id);
  QAbstractAxis* wantH = h == HAxis::kBottom ? static_cast<QAbstractAxis*>(axisBottom_) : axisTop_;
  QAbstractAxis* wantV = v == VAxis::kLeft ? static_cast<QAbstractAxis*>(axisLeft_) : axisRight_;
  for (QAbstractAxis* a : s->attachedAxes())
    if (a != wantH && a != wantV) s->detachAxis(a);
  const QList<QAbstractAxis*> now = s->attachedAxes();
  if (!now.contains(wantH)) s->attachAxis(wantH);
  if (!now.contains(wantV)) s->attachAxis(wantV);
}

// Keeps the series on the right axis if it is already there, and on the left otherwise.
void TChartForm::Attach(SeriesId id, HAxis h) {
  const bool right = Series(id)->attachedAxes().contains(axisRight_);
  Attach(id, h, right ? VAxis::kRight : VAxis::kLeft);
}

void TChartForm::RefreshLegendAndAxes() {
  // Limit lines never appear in the legend; an axis no drawn series uses is not shown.
  bool top = false, right = false;
  for (int i = 0; i < kSeriesCount; ++i) {
    QLineSeries* s = series_[size_t(i)];
    // The limit markers are hidden again on every refresh, whether or not the series is visible.
    if (IsLimit(i))
      for (QLegendMarker* m : chart_->legend()->markers(s)) m->setVisible(false);
    if (!s->isVisible()) continue;
    top = top || s->attachedAxes().contains(axisTop_);
    right = right || s->attachedAxes().contains(axisRight_);
  }
  axisTop_->setVisible(top);
  axisRight_->setVisible(right);
}

// After a zoom is undone, the value axes are set from the data again.
void TChartForm::OnDBChartUndoZoom() {
  RescaleValueAxes();
}

void TChartForm::OnCheckBoxValueOnChartClick() {
  for (SeriesId id : {kValues1, kValues2})
    Series(id)->setPointLabelsVisible(CheckBoxValueOnChart->isChecked());
}

// Turning limits on redraws them from the current pickers. If a limit fails to parse, it returns
// with visibility unchanged. Turning them off only hides the lines and rescales.
void TChartForm::OnCheckBoxShowLimitsClick() {
  if (CheckBoxShowLimits->isChecked() && !DrawLimitLines(CurrentRanges())) return;
  SetLimitActivity();
  RescaleValueAxes();
}
