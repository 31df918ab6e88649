#pragma once
// The history query window: ticks devices, lists their stored records of a time range in the
// result grid, exports the grid to a workbook and hands one or two devices to the chart.
#include <QWidget>
#include <functional>

#include "reports/History.h"

class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QProgressBar;
class QTableView;
class QTableWidget;
class QTimeEdit;
class QToolBar;
class QToolButton;
struct AppContext;

namespace reports {
class ResultModel;
}

class TFormQuery : public QWidget {
  Q_OBJECT
 public:
  explicit TFormQuery(AppContext& ctx);
  ~TFormQuery() override;

  // Handlers, public so that the main window and the tests can drive them.
  void FormShow();
  void StringGridAdrSelectCell(int col, int row);  // row 1 is the first device
  void OnToolButtonDisplayClick();
  void OnToolButtonExportClick();
  void OnToolButtonGraphClick();
  void OnToolButtonCloseClick();

  const reports::ResultModel& Results() const { return *model_; }

  QGroupBox *GroupBox1, *GroupBox2, *GroupBox3;
  QDateEdit *StartDate, *EndDate;
  QTimeEdit *StartTime, *EndTime;
  QComboBox* BoxType;
  QTableWidget* StringGridAdr;
  QTableView* StringGridDat;
  QToolBar* ToolBar1;
  QToolButton *ToolButtonDisplay, *ToolButtonExport, *ToolButtonGraph, *ToolButtonClose;
  QLabel* LabelXlsx;
  QProgressBar* ProgressBarXlsx;

  // The save dialog of the export; returns the chosen file or an empty text. Tests replace it.
  std::function<QString(QWidget*)> askExportFile;
  // How long "WRITE ERROR" stays while the window waits.
  int writeErrorWaitMs = 5000;
  // Rows per sheet of the workbook.
  int rowsPerSheet;

 protected:
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  void CreateToolBar();
  void CreateParameters();
  void CreateDeviceGrid();
  void CreateResultGrid();
  void FillDeviceGrid();
  void FitColumns();
  void LayOut();
  void FollowNow();
  void SetLabel(const QString& text);
  QDateTime RangeStart() const;
  QDateTime RangeEnd() const;

  AppContext& ctx_;
  reports::ResultModel* model_;
  reports::history::DeviceTicks ticks_;
  static constexpr int kLeftWidth = 326;  // the narrowest parameter and device panel
  int leftWidth_ = kLeftWidth;
  bool endFollowsNow_ = true;  // the end is "now" until the operator changes it
};
