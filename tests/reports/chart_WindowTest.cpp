/*
 * Drives the real chart window TChartForm against a TestDb holding three devices. Two of them
 * share °C, and one is in %RH. Tests pick ranges and devices through the form's own pickers and
 * methods, call DisplayData, and inspect the six series and four axes through accessors. Messages
 * are recorded in t.prompter.asked instead of being shown. The askBitmapFile and askPrinter
 * lambdas replace the file and printer dialogs, so saving and printing run without a user.
 */
#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFile>
#include <QImage>
#include <QLegendMarker>
#include <QPrinter>
#include <QRadioButton>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtCharts/QChart>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLegend>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

#include "acquisition/Evaluation.h"
#include "query_TestDb.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/ChartView.h"

namespace {

using S = TChartForm;

struct ChartWindow : ::testing::Test {
  TestDb t;
  // The last two strings are the device's high and low limits, as the limit-line tests show (30
  // and 15 for Warm). Wet's high limit is written with QLocale, so its decimal separator follows
  // the current locale.
  long long cold = t.AddDevice("Cold", "°C", false, "8", "2");
  long long warm = t.AddDevice("Warm", "°C", false, "30", "15");
  long long wet = t.AddDevice("Wet", "%RH", false, QLocale().toString(70.5), "40", "Humidity");
  std::unique_ptr<TChartForm> form;
  int rowCold = 0, rowWarm = 0, rowWet = 0;
  // Range 1 covers twelve hours on 10 May and range 2 covers six hours on 11 May.
  const QDateTime s1 = At(2024, 5, 10, 0), e1 = At(2024, 5, 10, 12);
  const QDateTime s2 = At(2024, 5, 11, 0), e2 = At(2024, 5, 11, 6);

  void SetUp() override {
    // Cold and Warm log hourly from 00:00 to 11:00, and Wet logs every half hour from 00:00 to
    // 05:30, so each device's last record lies before its range end. Warm rises from 21.3 to 32.3.
    for (int i = 0; i < 12; ++i) {
      t.Log(cold, s1.addSecs(i * 3600), 4.5 + i * 0.1, 0);
      t.Log(warm, s1.addSecs(i * 3600), 21.3 + i, i > 8 ? 2 : 0);
      t.Log(wet, s2.addSecs(i * 1800), 55.5 - i, 0);
    }
    t.Log(warm, s1.addSecs(1800), -100, -100);  // an error record is never drawn
    t.LoadDevices();
    // Combo rows are looked up only after LoadDevices. The form is built afterwards, so its combo
    // boxes list all three devices.
    rowCold = t.RowOf("Cold");
    rowWarm = t.RowOf("Warm");
    rowWet = t.RowOf("Wet");
    form = std::make_unique<TChartForm>(t.ctx);
    form->show();
  }
  void Pick(QDateEdit* d, QTimeEdit* tm, const QDateTime& v) {
    d->setDate(v.date());
    tm->setTime(v.time());
  }
  void Ranges(bool same) {
    Pick(form->StartDatePicker, form->StartTimePicker, s1);
    Pick(form->EndDatePicker, form->EndTimePicker, e1);
    Pick(form->StartDatePicker2, form->StartTimePicker2, s2);
    Pick(form->EndDatePicker2, form->EndTimePicker2, e2);
    // Set last, after both ranges are picked. In the same-time state the second pickers are
    // disabled, as the start-state test checks.
    form->SetSameTime(same);
  }
  bool On(QLineSeries* s, QAbstractAxis* a) { return s->attachedAxes().contains(a); }
  QLineSeries* Sr(S::SeriesId id) { return form->Series(id); }
};

TEST_F(ChartWindow, SeriesLooksAndStartState) {
  // Each value series has a thicker pen (3) than the limit lines (2). Each series sits at the
  // index in the chart's series list that equals its SeriesId, so the enum order is also the
  // drawing order.
  const std::tuple<S::SeriesId, QColor, int> looks[] = {
      {S::kHigh1, QColor(0, 0, 255), 2},   {S::kLow1, QColor(0, 0, 255), 2},
      {S::kHigh2, QColor(255, 215, 0), 2}, {S::kLow2, QColor(255, 215, 0), 2},
      {S::kValues1, QColor(0, 0, 139), 3}, {S::kValues2, QColor(255, 140, 0), 3}};
  const QList<QAbstractSeries*> order = form->Chart()->series();
  for (const auto& [id, colour, width] : looks) {
    EXPECT_EQ(Sr(id)->pen().color(), colour) << id;
    EXPECT_EQ(Sr(id)->pen().width(), width) << id;
    EXPECT_FALSE(Sr(id)->isVisible());
    EXPECT_EQ(order.indexOf(Sr(id)), int(id));
  }
  EXPECT_EQ(form->Chart()->legend()->alignment(), Qt::AlignTop);
  EXPECT_TRUE(form->CheckBoxSameTime->isChecked());
  EXPECT_FALSE(form->StartDatePicker2->isEnabled());
  EXPECT_EQ(form->EndTimePicker->time(), QTime(23, 59, 59));
  // Row 0 is the empty item, which is why selecting row 0 later means no device.
  EXPECT_EQ(form->ComboBoxDevice1->count(), 4);  // the empty item and the three devices
  EXPECT_EQ(form->ComboBoxDevice2->itemText(rowWet), "Wet");
  form->SetSameTime(false);
  EXPECT_TRUE(form->EndTimePicker2->isEnabled());
}

TEST_F(ChartWindow, OneDeviceDrawsItsValuesOnBottomAndLeft) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  QLineSeries* v = Sr(S::kValues1);
  EXPECT_TRUE(v->isVisible());
  EXPECT_EQ(v->count(), 12);  // the error record is left out
  // The legend name is the device name, three spaces, then the start and end of its range.
  EXPECT_EQ(v->name(), "Warm   " + DateTimeText(s1) + " - " + DateTimeText(e1));
  EXPECT_TRUE(On(v, form->AxisBottom()) && On(v, form->AxisLeft()));
  // The time axis spans the records (00:00 to 11:00), not the whole range to 12:00.
  EXPECT_EQ(form->AxisBottom()->min(), s1);
  EXPECT_EQ(form->AxisBottom()->max(), s1.addSecs(11 * 3600));
  EXPECT_EQ(form->AxisBottom()->titleText(), "Date Time");
  EXPECT_EQ(form->AxisLeft()->min(), 20);  // floor(21.3) - 1
  EXPECT_EQ(form->AxisLeft()->max(), 34);  // ceil(32.3) + 1
  EXPECT_EQ(form->AxisLeft()->titleText(), "Temperature   °C");
  EXPECT_FALSE(Sr(S::kHigh1)->isVisible());
  EXPECT_FALSE(Sr(S::kValues2)->isVisible());
  EXPECT_FALSE(form->AxisTop()->isVisible());
  EXPECT_FALSE(form->AxisRight()->isVisible());
}

TEST_F(ChartWindow, LimitLinesWidenTheValueAxisAndStayOutOfTheLegend) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  form->CheckBoxShowLimits->setChecked(true);
  form->OnCheckBoxShowLimitsClick();
  QLineSeries* high = Sr(S::kHigh1);
  // A limit line has two points, from the range start to the range end at the limit value. It
  // spans all of s1..e1 even though the records stop at 11:00.
  ASSERT_EQ(high->count(), 2);
  EXPECT_EQ(high->at(0), QPointF(double(s1.toMSecsSinceEpoch()), 30));
  EXPECT_EQ(high->at(1), QPointF(double(e1.toMSecsSinceEpoch()), 30));
  EXPECT_EQ(Sr(S::kLow1)->at(0).y(), 15);
  EXPECT_TRUE(high->isVisible());
  EXPECT_FALSE(Sr(S::kHigh2)->isVisible());  // no device 2
  // The low limit of 15 lowers the axis to floor(15) - 1 = 14. The high limit of 30 stays inside
  // 32.3, so the maximum remains 34.
  EXPECT_EQ(form->AxisLeft()->min(), 14);
  EXPECT_EQ(form->AxisLeft()->max(), 34);
  // Limit lines are hidden from the legend, but the value series keeps its marker.
  for (S::SeriesId id : {S::kHigh1, S::kLow1})
    for (QLegendMarker* m : form->Chart()->legend()->markers(Sr(id))) EXPECT_FALSE(m->isVisible());
  for (QLegendMarker* m : form->Chart()->legend()->markers(Sr(S::kValues1)))
    EXPECT_TRUE(m->isVisible());

  form->CheckBoxShowLimits->setChecked(false);
  form->OnCheckBoxShowLimitsClick();
  EXPECT_FALSE(high->isVisible());
  // Turning the limits off shrinks the axis back to the data range.
  EXPECT_EQ(form->AxisLeft()->min(), 20);
}

TEST_F(ChartWindow, OtherUnitsOnOwnTimeGoToTopAndRightAxes) {
  Ranges(false);
  form->CheckBoxShowLimits->setChecked(true);
  form->SelectDevice1(rowWarm);
  form->SelectDevice2(rowWet);
  form->DisplayData();
  QLineSeries* v2 = Sr(S::kValues2);
  // With separate times and other units, device 2 moves to the top and right axes, and so do its
  // limit lines.
  EXPECT_TRUE(On(v2, form->AxisTop()) && On(v2, form->AxisRight()));
  EXPECT_TRUE(On(Sr(S::kHigh2), form->AxisTop()) && On(Sr(S::kHigh2), form->AxisRight()));
  EXPECT_EQ(Sr(S::kHigh2)->at(0).y(), 70.5);
  EXPECT_EQ(form->AxisBottom()->titleText(), "Warm   Date Time");
  EXPECT_EQ(form->AxisTop()->titleText(), "Wet   Date Time");
  EXPECT_EQ(form->AxisTop()->min(), s2);
  // The top axis ends at Wet's last record, 05:30, not at e2.
  EXPECT_EQ(form->AxisTop()->max(), s2.addSecs(11 * 1800));  // Wet's last record
  EXPECT_EQ(form->AxisBottom()->max(), s1.addSecs(11 * 3600));
  EXPECT_EQ(form->AxisLeft()->titleText(), "Warm   Temperature   °C");
  EXPECT_EQ(form->AxisRight()->titleText(), "Wet   Humidity   %RH");
  EXPECT_TRUE(form->AxisTop()->isVisible());
  EXPECT_TRUE(form->AxisRight()->isVisible());
}

TEST_F(ChartWindow, EqualUnitsShareTheLeftAxis) {
  Ranges(true);
  form->SelectDevice1(rowCold);
  form->SelectDevice2(rowWarm);
  form->DisplayData();
  QLineSeries* v2 = Sr(S::kValues2);
  EXPECT_TRUE(On(v2, form->AxisBottom()) && On(v2, form->AxisLeft()));
  // Cold's 4.5 and Warm's 32.3 set the shared axis: floor(4.5) - 1 = 3 and ceil(32.3) + 1 = 34.
  EXPECT_EQ(form->AxisLeft()->min(), 3);
  EXPECT_EQ(form->AxisLeft()->max(), 34);
  EXPECT_EQ(form->AxisLeft()->titleText(), "Temperature   °C");
  // The right axis gets no title when both devices share the left one.
  EXPECT_TRUE(form->AxisRight()->titleText().isEmpty());
  EXPECT_EQ(form->AxisBottom()->titleText(), "Date Time");
}

TEST_F(ChartWindow, DeviceTwoAloneUsesTheBottomAxisWithItsRange) {
  Ranges(false);
  form->CheckBoxShowLimits->setChecked(true);
  form->SelectDevice2(rowWet);
  form->DisplayData();
  // Even with separate times, device 2 alone uses the bottom and left axes but keeps range 2, and
  // its limit lines go there too.
  EXPECT_TRUE(On(Sr(S::kValues2), form->AxisBottom()));
  EXPECT_TRUE(On(Sr(S::kHigh2), form->AxisBottom()) && On(Sr(S::kHigh2), form->AxisLeft()));
  EXPECT_EQ(form->AxisBottom()->min(), s2);
  EXPECT_EQ(form->AxisBottom()->max(), s2.addSecs(11 * 1800));
  EXPECT_EQ(form->AxisLeft()->titleText(), "Humidity   %RH");
  EXPECT_EQ(Sr(S::kValues2)->count(), 12);
}

TEST_F(ChartWindow, NoDeviceChangesNoRangeAndBadInputIsReported) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  // The axis values are saved so the next check can show that drawing with no device leaves them
  // as they were.
  const QDateTime bottomMin = form->AxisBottom()->min();
  const double leftMax = form->AxisLeft()->max();
  form->SelectDevice1(0);
  form->DisplayData();
  EXPECT_EQ(Sr(S::kValues1)->count(), 0);
  EXPECT_FALSE(Sr(S::kValues1)->isVisible());
  EXPECT_TRUE(Sr(S::kValues1)->name().isEmpty());
  EXPECT_EQ(form->AxisBottom()->min(), bottomMin);
  EXPECT_EQ(form->AxisLeft()->max(), leftMax);
  EXPECT_TRUE(t.prompter.asked.empty());

  // A range that does not start before its end is refused before anything changes.
  form->SelectDevice1(rowWarm);
  // Moving the end a day before the start triggers a Question prompt, and the series stays empty
  // from the previous no-device draw.
  form->SetEndDate(s1.addDays(-1));
  form->DisplayData();
  ASSERT_EQ(t.prompter.asked.size(), 1u);
  EXPECT_EQ(t.prompter.asked[0].text, "Start Time must be smaller than End Time");
  EXPECT_EQ(t.prompter.asked[0].caption, "Question");
  EXPECT_EQ(Sr(S::kValues1)->count(), 0);

  // A limit that is no number stops the drawing with an error, not a crash.
  t.devices.Row(rowWarm)[kAlarmHigh] = "hot";
  Ranges(true);
  form->CheckBoxShowLimits->setChecked(true);
  form->DisplayData();
  ASSERT_EQ(t.prompter.asked.size(), 2u);
  EXPECT_EQ(t.prompter.asked[1].caption, "Error");
  EXPECT_TRUE(t.prompter.asked[1].text.contains("hot"));
  // A device row that no longer exists counts as no device.
  form->SelectDevice1(40);
  form->DisplayData();
  EXPECT_FALSE(Sr(S::kValues1)->isVisible());
}

TEST_F(ChartWindow, EmptyRangeSpansMinusOneToOne) {
  form->SetSameTime(true);
  Pick(form->StartDatePicker, form->StartTimePicker, At(2023, 1, 1));
  Pick(form->EndDatePicker, form->EndTimePicker, At(2023, 1, 2));
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  EXPECT_EQ(Sr(S::kValues1)->count(), 0);
  // The 2023 range holds no records. The empty series counts as 0, so the axis runs from floor(0)
  // - 1 to ceil(0) + 1.
  EXPECT_EQ(form->AxisLeft()->min(), -1);
  EXPECT_EQ(form->AxisLeft()->max(), 1);
}

TEST_F(ChartWindow, ValueLabelsFollowTheirCheckBox) {
  Ranges(true);
  form->SelectDevice1(rowCold);
  form->SelectDevice2(rowWarm);
  form->DisplayData();
  // Labels are off until the box is checked. The handler turns them on for both value series with
  // clipping, but not for the limit lines.
  EXPECT_FALSE(Sr(S::kValues1)->pointLabelsVisible());
  form->CheckBoxValueOnChart->setChecked(true);
  form->OnCheckBoxValueOnChartClick();
  EXPECT_TRUE(Sr(S::kValues1)->pointLabelsVisible());
  EXPECT_TRUE(Sr(S::kValues2)->pointLabelsVisible());
  EXPECT_TRUE(Sr(S::kValues1)->pointLabelsClipping());
  EXPECT_FALSE(Sr(S::kHigh1)->pointLabelsVisible());
}

TEST_F(ChartWindow, AutomaticRedrawTakesTheLastHourOrDay) {
  form->SelectDevice1(rowWarm);
  form->SetSameTime(false);
  const QDateTime save = At(2024, 5, 10, 11, 30);
  // With automatic redraw off, the call changes neither the pickers nor the same-time box and
  // draws nothing.
  form->AutoRedraw(save);  // not enabled: nothing happens
  EXPECT_FALSE(form->CheckBoxSameTime->isChecked());
  EXPECT_EQ(Sr(S::kValues1)->count(), 0);

  form->CheckBoxRedrawEnabled->setChecked(true);
  form->AutoRedraw(save);
  // An automatic redraw forces a shared time. It ends at the save time and starts one hour
  // earlier, 10:30 to 11:30, which holds only Warm's 11:00 record.
  EXPECT_TRUE(form->CheckBoxSameTime->isChecked());
  EXPECT_EQ(form->EndTimePicker->time(), save.time());
  EXPECT_EQ(form->StartTimePicker->time(), save.addSecs(-3600).time());
  EXPECT_EQ(Sr(S::kValues1)->count(), 1);  // 11:00
  // A lone record gets a minute on either side.
  EXPECT_EQ(form->AxisBottom()->min(), s1.addSecs(11 * 3600 - 60));
  EXPECT_EQ(form->AxisBottom()->max(), s1.addSecs(11 * 3600 + 60));

  form->RadioButtonLastDay->setChecked(true);
  form->SelectDevice2(rowCold);
  form->AutoRedraw(save);
  // Last-day mode starts 24 hours before the save, so all twelve of Warm's records fall inside.
  EXPECT_EQ(form->StartDatePicker->date(), save.addDays(-1).date());
  EXPECT_EQ(Sr(S::kValues1)->count(), 12);
  EXPECT_EQ(form->AxisBottom()->min(), s1);  // the day's first record, of both devices
  EXPECT_TRUE(On(Sr(S::kValues2), form->AxisBottom()));
}

TEST_F(ChartWindow, UndoZoomRestoresRangesAndRescales) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  form->Chart()->zoom(3.0);
  EXPECT_TRUE(form->Chart()->isZoomed());
  // UndoZoom both resets the zoom and rescales to the computed ranges: 20..34 on the value axis
  // and s1 on the time axis.
  form->DBChart->UndoZoom();
  EXPECT_FALSE(form->Chart()->isZoomed());
  EXPECT_EQ(form->AxisLeft()->min(), 20);
  EXPECT_EQ(form->AxisLeft()->max(), 34);
  EXPECT_EQ(form->AxisBottom()->min(), s1);
}

// The toolbar's captions show whole under their icons.
TEST_F(ChartWindow, ButtonCaptionsFit) {
  for (QToolButton* b : {form->ToolButtonDisplay, form->ToolButtonSave, form->ToolButtonPrint,
                         form->ToolButtonClose}) {
    SCOPED_TRACE(b->text().toStdString());
    // Each button must be at least as wide as its caption plus 4 pixels and its size hint, and
    // must end inside the toolbar's contents.
    EXPECT_GE(b->width(), b->fontMetrics().horizontalAdvance(b->text()) + 4);
    EXPECT_GE(b->width(), b->sizeHint().width());
    EXPECT_GE(b->height(), b->sizeHint().height());
    EXPECT_LE(b->geometry().bottom(), form->ToolBarChart->contentsRect().bottom());
  }
}

TEST_F(ChartWindow, SavesA900By600BitmapUnderTheNameRule) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  const QSizeF before = form->Chart()->size();
  // Returning a name without an extension checks that the bitmap name rule adds ".bmp".
  form->askBitmapFile = [&](QWidget*) { return t.dir.filePath("graph"); };
  form->OnToolButtonSaveClick();
  const QString file = t.dir.filePath("graph.bmp");
  ASSERT_TRUE(QFile::exists(file));
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // "BM" is the signature that begins a BMP file.
  EXPECT_EQ(f.read(2), "BM");
  const QImage img(file);
  EXPECT_EQ(img.size(), QSize(900, 600));
  // The chart fills the bitmap: the series colour appears in its right half.
  bool seriesRight = false;
  // Only the right half is searched for dark blue, kValues1's pen colour, which shows the chart
  // was rendered across the full 900-pixel width and not into a corner.
  for (int x = 450; x < 900 && !seriesRight; ++x)
    for (int y = 0; y < 600 && !seriesRight; ++y)
      seriesRight = img.pixelColor(x, y) == QColor(0, 0, 139);
  EXPECT_TRUE(seriesRight);
  // The chart is resized back after rendering the bitmap.
  EXPECT_EQ(form->Chart()->size(), before);

  // A file in a directory that does not exist cannot be written, and the failure is shown as an
  // Error prompt.
  form->askBitmapFile = [&](QWidget*) { return t.dir.filePath("missing/graph.bmp"); };
  form->OnToolButtonSaveClick();
  ASSERT_FALSE(t.prompter.asked.empty());
  EXPECT_EQ(t.prompter.asked.back().caption, "Error");
}

TEST_F(ChartWindow, PrintsLandscapeIntoAPdfAndRestoresTheOrientation) {
  Ranges(true);
  form->SelectDevice1(rowWarm);
  form->DisplayData();
  const QString pdf = t.dir.filePath("chart.pdf");
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(pdf);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  // The lambda accepts only a printer already set up for PDF output, so PrintTo writes to the file
  // without a dialog.
  form->askPrinter = [](QPrinter& p, QWidget*) { return p.outputFormat() == QPrinter::PdfFormat; };
  form->PrintTo(printer);
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
  QFile f(pdf);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray body = f.readAll();
  EXPECT_TRUE(body.startsWith("%PDF"));
  // A4 is about 842 by 595 points. A MediaBox whose width starts with 841 or 842 means the page
  // was printed in landscape, even though the printer is portrait again afterwards.
  EXPECT_TRUE(body.contains("/MediaBox [0 0 841.") || body.contains("/MediaBox [0 0 842"))
      << body.left(2000).toStdString();
}

}  // namespace
