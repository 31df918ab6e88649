#pragma once
// The chart window: the stored values of one or two devices over their time ranges, with limit
// lines, value labels, its own axes for a second device, automatic redraw after every periodic
// save, bitmap saving and printing.
#include <QDateTime>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>

#include "reports/ChartData.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QPrinter;
class QRadioButton;
class QTimeEdit;
class QToolBar;
class QToolButton;
class QChart;
class QLineSeries;
class QDateTimeAxis;
class QValueAxis;
class ChartView;
struct AppContext;
namespace storage {
class Connection;
}

class TChartForm : public QWidget {
  Q_OBJECT
 public:
  // The six series in their order of creation.
  enum SeriesId { kHigh1, kLow1, kHigh2, kLow2, kValues1, kValues2, kSeriesCount };

  explicit TChartForm(AppContext& ctx);
  ~TChartForm() override;

  // Operations for the query window and the periodic save.
  void SetStartDate(const QDateTime& t);
  void SetStartTime(const QDateTime& t);
  void SetEndDate(const QDateTime& t);
  void SetEndTime(const QDateTime& t);
  void SetSameTime(bool on);
  void SelectDevice1(int row);  // device-list row, 0 = none
  void SelectDevice2(int row);
  void DisplayData();
  // Redraws after a periodic save when automatic redraw is on.
  void AutoRedraw(const QDateTime& saveTime);

  // Handlers.
  void OnToolButtonSaveClick();
  void OnToolButtonPrintClick();
  void OnCheckBoxShowLimitsClick();
  void OnCheckBoxValueOnChartClick();
  void OnCheckBoxSameTimeClick();
  void OnDBChartUndoZoom();

  // The chart drawn into a 900 x 600 bitmap file; false when it could not be written.
  bool SaveBitmap(const QString& path);
  // Prints the chart on an accepted printer: landscape, inside the page's margins.
  void PrintTo(QPrinter& printer);

  QChart* Chart() const { return chart_; }
  QLineSeries* Series(SeriesId id) const { return series_[size_t(id)]; }
  QDateTimeAxis* AxisBottom() const { return axisBottom_; }
  QDateTimeAxis* AxisTop() const { return axisTop_; }
  QValueAxis* AxisLeft() const { return axisLeft_; }
  QValueAxis* AxisRight() const { return axisRight_; }
  int Device1() const { return device1_; }
  int Device2() const { return device2_; }

  QGroupBox *GroupBoxParams, *GroupBoxDevice1, *GroupBoxDevice2, *GroupBoxAutoRefresh;
  QDateEdit *StartDatePicker, *EndDatePicker, *StartDatePicker2, *EndDatePicker2;
  QTimeEdit *StartTimePicker, *EndTimePicker, *StartTimePicker2, *EndTimePicker2;
  QComboBox *ComboBoxDevice1, *ComboBoxDevice2;
  QCheckBox *CheckBoxSameTime, *CheckBoxShowLimits, *CheckBoxValueOnChart, *CheckBoxRedrawEnabled;
  QRadioButton *RadioButtonLastHour, *RadioButtonLastDay;
  QToolBar* ToolBarChart;
  QToolButton *ToolButtonDisplay, *ToolButtonSave, *ToolButtonPrint, *ToolButtonClose;
  ChartView* DBChart;

  // The save and print dialogs; tests replace them.
  std::function<QString(QWidget*)> askBitmapFile;
  std::function<bool(QPrinter&, QWidget*)> askPrinter;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct Ranges {
    QDateTime s1, e1, s2, e2;
  };
  void CreateToolBar();
  void CreateParameters();
  void CreateDeviceGroups();
  void CreateChart();
  void FillCombos();
  Ranges CurrentRanges() const;
  // Draws the ranges; a start not before its end shows the message box only when asked to
  // (the automatic redraw runs while the periodic save waits and never opens a box).
  void Draw(const Ranges& r, bool askOnBadRange);
  reports::chart::DeviceInfo Device(int row) const;
  bool LoadValues(SeriesId id, const reports::chart::DeviceInfo& d, const QDateTime& s,
                  const QDateTime& e);
  bool DrawLimitLines(const Ranges& r);
  bool DrawLimitPair(SeriesId high, SeriesId low, const reports::chart::DeviceInfo& d,
                     const QDateTime& s, const QDateTime& e);
  void SetLimitActivity();
  void ApplyTimeAxes(const Ranges& r);
  void RescaleValueAxes();
  void Attach(SeriesId id, reports::chart::HAxis h, reports::chart::VAxis v);
  void Attach(SeriesId id, reports::chart::HAxis h);
  void RefreshLegendAndAxes();
  void ReportError(const QString& text);

  AppContext& ctx_;
  std::unique_ptr<storage::Connection> db_;
  QString dbOpenError_;
  QChart* chart_ = nullptr;
  std::array<QLineSeries*, kSeriesCount> series_{};
  QDateTimeAxis *axisBottom_ = nullptr, *axisTop_ = nullptr;
  QValueAxis *axisLeft_ = nullptr, *axisRight_ = nullptr;
  int device1_ = 0;
  int device2_ = 0;
};
