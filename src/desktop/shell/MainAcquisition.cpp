// Communication start and stop, and the main window's view of the core: every callback of the
// core is posted to the UI thread, and the worker threads never wait for it.
#include <QTableWidget>
#include <QThread>

#include "accounts/AuditWriter.h"
#include "core/LoggerCore.h"
#include "desktop/reports/Chart.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/Settings.h"
#include "devices/DeviceList.h"

bool TClimoraForm::Running() const {
  return ActStop->isEnabled();
}

void TClimoraForm::SetRunningActions(bool running) {
  for (QAction* a :
       {ActStart, ActAdd, ActDelete, ActEdit, ActConfig, ActNtfMailConfig, ActCompactDB})
    a->setEnabled(!running);
  ActStop->setEnabled(running);
  if (!running && devices_.IsEmpty()) {
    ActDelete->setEnabled(false);
    ActEdit->setEnabled(false);
  }
}

void TClimoraForm::ActStartExecute() {
  const TSettingsForm* s = ctx_.settingsForm;
  const QString err = core_.Start(s ? s->PauseInterval() : 10, s ? s->SaveInterval() : 30,
                                  s ? s->CommTimeout() : 20, s ? s->RetryBackoffMax() : 60,
                                  s ? s->TcpKeepOpen() : QStringList());
  if (!err.isEmpty()) {
    prompter_.Error(this, err, QMessageBox::Warning);
    return;
  }
  if (ctx_.audit) ctx_.audit->Logging(true, core_.DeviceCount());
  SetStatus(2, QStringLiteral("Start LOG"));
  SetRunningActions(true);
  if (DGrid->currentColumn() == 5) DGrid->setCurrentCell(DGrid->currentRow(), 4);
}

void TClimoraForm::ActStopExecute() {
  core_.Stop();
  if (ctx_.audit) ctx_.audit->Logging(false, core_.DeviceCount());
  SetStatus(2, QStringLiteral("Stop LOG"));
  SetRunningActions(false);
}

template <typename F>
void TClimoraForm::OnUi(F f) {
  QMetaObject::invokeMethod(this, std::move(f), Qt::QueuedConnection);
}

int TClimoraForm::RowOf(int sensorId) const {
  for (int row = 1; row < devices_.RowCount(); ++row)
    if (devices_.Row(row)[kSensorId].toInt() == sensorId) return row;
  return 0;
}

// A list changed by the window itself is shown by LoadDeviceList; only a change made elsewhere
// needs the UI thread's turn.
void TClimoraForm::OnDevicesChanged() {
  if (QThread::currentThread() == thread()) return;
  OnUi([this] { ShowDevicesOnUi(); });
}

void TClimoraForm::OnStatus(int sensorId, const QString& text) {
  OnUi([this, sensorId, text] {
    if (const int row = RowOf(sensorId)) GridCell(row, 0)->setText(text);
  });
}

void TClimoraForm::OnReading(const DeviceView& view, bool) {
  OnUi([this, view] { ShowReadingOnUi(view); });
}

void TClimoraForm::OnLiveCleared() {
  OnUi([this] { ClearLiveColumnsOnUi(); });
}

void TClimoraForm::OnSaved(const QDateTime& saveTime) {
  OnUi([this, saveTime] {
    if (ctx_.chart) ctx_.chart->AutoRedraw(saveTime);
  });
}

void TClimoraForm::OnRunningChanged(bool running) {
  OnUi([this, running] {
    if (running == Running()) return;
    SetStatus(2, running ? QStringLiteral("Start LOG") : QStringLiteral("Stop LOG"));
    SetRunningActions(running);
  });
}

// The transition records are written after the reading is shown: the grid's marks of
// unacknowledged alarms follow at the end of every pass.
void TClimoraForm::OnEndOfPass(const QDateTime&) {
  OnUi([this] { RefreshAckMarks(); });
}

void TClimoraForm::OnNotice(const QString&, const QString& text) {
  OnUi([this, text] { SetStatus(0, text); });
}

void TClimoraForm::ShowReadingOnUi(const DeviceView& view) {
  const int row = RowOf(view.sensorId);
  if (!row || !view.read) return;
  GridCell(row, 0)->setText(view.statusText);
  GridCell(row, 4)->setText(view.timeText);
  PaintValueCell(5, row, view.displayingFormat, view.value, view.state, view.error);
  // Why the reading failed, on the status and value cells and, for the selected row, in the
  // status bar; a measurement clears it.
  const bool changed = GridCell(row, 0)->toolTip() != view.reason;
  for (int col : {0, 5}) GridCell(row, col)->setToolTip(view.reason);
  if (changed && row == DGrid->currentRow() + 1) ShowSelectedReason();
}

void TClimoraForm::ClearLiveColumnsOnUi() {
  for (int row = 1; row < devices_.RowCount() && row <= DGrid->rowCount(); ++row) {
    for (int col : {0, 4, 5}) {
      QTableWidgetItem* it = DGrid->item(row - 1, col);
      if (!it) continue;
      it->setText(QString());
      it->setToolTip(QString());
      it->setData(Qt::BackgroundRole, QVariant());
      it->setData(Qt::ForegroundRole, QVariant());
    }
  }
}

// The grid follows the core's list; each row shows its own device's latest reading while
// communication runs.
void TClimoraForm::ShowDevicesOnUi() {
  const QString current = CurrentDeviceId();
  devices_.Assign(core_.Devices());
  SizeDeviceGrid();
  FillDeviceGrid();
  SelectDevice(current);
  ClearLiveColumnsOnUi();
  if (!Running()) return;
  for (const DeviceView& v : core_.Views()) ShowReadingOnUi(v);
}
