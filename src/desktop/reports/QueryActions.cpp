// The query window's commands: running the query, exporting the grid and opening the chart.
#include <QApplication>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QThread>
#include <QTimeEdit>
#include <QToolButton>
#include <QUrl>

#include "acquisition/Evaluation.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/Query.h"
#include "reports/ResultModel.h"
#include "reports/XlsxExport.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"
#include "storage/LocalTime.h"

void TFormQuery::SetLabel(const QString& text) {
  LabelXlsx->setText(text);
  QApplication::processEvents();
}

// Wall times: a start in the gap moves forward to the first valid time; a repeated hour's runs
// both lie inside a range that names their wall time.
QDateTime TFormQuery::RangeStart() const {
  return storage::CombineLocal(StartDate->date(), StartTime->time());
}
QDateTime TFormQuery::RangeEnd() const {
  return storage::CombineLocal(EndDate->date(), EndTime->time(), storage::Occurrence::kSecond);
}

void TFormQuery::OnToolButtonDisplayClick() {
  FollowNow();
  const int type = BoxType->currentIndex();
  SetLabel(QStringLiteral("Reading database."));
  reports::ResultTable rows;
  QString error;
  if (ctx_.db) error = reports::history::Run(*ctx_.db, type, RangeStart(), RangeEnd(), rows);
  SetLabel(QStringLiteral("Writing data into table."));
  const int n = rows.RecordCount();
  model_->TakeRows(rows);
  FitColumns();
  // The model makes cell texts as the view draws them, so filling the grid takes no time worth
  // a progress bar.
  // Database errors stay silent; a result too large for the grid is named instead of shown.
  if (error == reports::history::OverLimitText() && ctx_.prompter)
    ctx_.prompter->Ask(this, QStringLiteral("Error"), error, QMessageBox::Warning, QMessageBox::Ok);
  else if (n == 0 && type == reports::history::kAllRecords && ctx_.prompter)
    ctx_.prompter->Ask(this, QStringLiteral("Question"),
                       QStringLiteral("No record, check parameters and selected devices !!!"),
                       QMessageBox::Question, QMessageBox::Ok);
  SetLabel(QString());
  ProgressBarXlsx->hide();
  ToolButtonExport->setEnabled(true);
  StringGridDat->setFocus();
}

void TFormQuery::OnToolButtonExportClick() {
  const QString path = askExportFile ? askExportFile(this) : QString();
  if (path.isEmpty()) return;
  const reports::ResultTable& rows = model_->Table();
  const reports::WorkbookHead head{BoxType->currentText(), DateTimeText(RangeStart()),
                                   DateTimeText(RangeEnd())};
  ProgressBarXlsx->setRange(0, rows.ShownRows());
  ProgressBarXlsx->setValue(0);
  ProgressBarXlsx->show();
  SetLabel(QStringLiteral("Data export to Excel spreadsheets."));
  QApplication::setOverrideCursor(Qt::WaitCursor);
  reports::ExportHooks hooks;
  hooks.progress = [this](int row) { ProgressBarXlsx->setValue(row); };
  hooks.beforeSave = [this] {
    ProgressBarXlsx->hide();
    SetLabel(QStringLiteral("Writing Excel spreadsheets to file. Wait a moment."));
  };
  const auto outcome = reports::ExportRows(path, head, rows, hooks, rowsPerSheet);
  ProgressBarXlsx->hide();
  if (outcome == reports::ExportOutcome::kSaved) {
    if (ctx_.prompter) ctx_.prompter->OpenUrl(QUrl::fromLocalFile(path));
  } else if (outcome == reports::ExportOutcome::kWriteError) {
    SetLabel(QStringLiteral("WRITE ERROR"));
    if (writeErrorWaitMs > 0) QThread::msleep(static_cast<unsigned long>(writeErrorWaitMs));
  }
  SetLabel(QString());
  QApplication::restoreOverrideCursor();
}

void TFormQuery::OnToolButtonGraphClick() {
  TChartForm* chart = ctx_.chart;
  if (!chart) return;
  FollowNow();
  chart->show();
  chart->raise();
  chart->SetStartDate(RangeStart());
  chart->SetStartTime(RangeStart());
  chart->SetEndDate(RangeEnd());
  chart->SetEndTime(RangeEnd());
  chart->SetSameTime(true);
  bool first = true;
  for (int row : ticks_.TickedRows()) {
    if (first) {
      chart->SelectDevice1(row);
      chart->SelectDevice2(0);
      first = false;
    } else {
      chart->SelectDevice2(row);
    }
  }
  chart->DisplayData();
}
