// Communication start and stop, and the main window's side of the acquisition hand-overs.
#include <QTableWidget>

#include "acquisition/Devicereader.h"
#include "acquisition/Evaluation.h"
#include "acquisition/Redir.h"
#include "devices/DeviceList.h"
#include "notify/Ntfmailconfig.h"
#include "reports/Chart.h"
#include "web/Webserver.h"
#include "shell/Main.h"
#include "shell/Prompter.h"
#include "shell/Settings.h"

// Communication counts as running exactly while Stop is enabled, so the action states are the only
// running flag this window keeps.
bool TClimoraForm::Running() const { return ActStop->isEnabled(); }

// Start and every command that edits devices, settings or the database are enabled only while
// stopped, and Stop only while running.
void TClimoraForm::SetRunningActions(bool running) {
  for (QAction* a : {ActStart, ActAdd, ActDelete, ActEdit, ActConfig, ActNtfMailConfig, ActCompactDB})
    a->setEnabled(!running);
  ActStop->setEnabled(running);
  // With no devices, Delete and Edit stay disabled after a stop because there is no row for them
  // to act on.
  if (!running && devices_.IsEmpty()) {
    ActDelete->setEnabled(false);
    ActEdit->setEnabled(false);
  }
}

// Without a settings window the defaults 10, 30 and 20 apply, the same as the INI defaults in
// SystemSettings::Read.
void TClimoraForm::ActStartExecute() {
  const TSettingsForm* s = ctx_.settingsForm;
  const int pause = s ? s->PauseInterval() : 10;
  const int save = s ? s->SaveInterval() : 30;
  // An empty text means the device count and intervals allow a start; any other text is shown as a
  // warning and nothing starts.
  const QString err = devicelist::StartCheck(devices_.RowCount(), pause, save);
  if (!err.isEmpty()) {
    prompter_.Error(this, err, QMessageBox::Warning);
    return;
  }
  SetStatus(2, QStringLiteral("Start LOG"));
  // The reader starts before the redirect, and ActStopExecute stops them in the reverse order.
  reader_->StartReading(pause, s ? s->CommTimeout() : 20);
  redirect_->StartRedirect(save);
  SetRunningActions(true);
  // A current cell on the value column moves to column 4 of the same row.
  if (DGrid->currentColumn() == 5) DGrid->setCurrentCell(DGrid->currentRow(), 4);
}

void TClimoraForm::ActStopExecute() {
  redirect_->StopRedirect();
  reader_->StopReading();
  SetStatus(2, QStringLiteral("Stop LOG"));
  SetRunningActions(false);
}

// Rows are numbered from 1 here; a row outside 1..rowCount is ignored. The result is false only
// when the hand-over did not run, for example after the invoker was shut down.
bool TClimoraForm::ShowStatus(int row, const QString& text) {
  return invoker_.Run([&] {
    if (row >= 1 && row <= DGrid->rowCount()) GridCell(row, 0)->setText(text);
  });
}

// False either when the hand-over did not run or when the row does not exist; out is left
// untouched in both cases.
bool TClimoraForm::LoadDeviceParameters(int row, DeviceRecord& out) {
  bool ok = false;
  const bool ran = invoker_.Run([&] {
    ok = devices_.HasRow(row);
    if (ok) out = devices_.Row(row);
  });
  return ran && ok;
}

bool TClimoraForm::ApplyReading(int row, const QString& statusText, double value,
                                const QDateTime& t) {
  return invoker_.Run([&] { ApplyReadingOnUi(row, statusText, value, t); });
}

void TClimoraForm::ApplyReadingOnUi(int row, const QString& statusText, double value,
                                    const QDateTime& t) {
  // Rows that are not in the device table or do not fit the live arrays are dropped without any
  // change.
  if (!devices_.HasRow(row) || row >= kLiveRows) return;
  const DeviceRecord& rec = devices_.Row(row);
  // EvaluateReading updates the live state for the row and returns the texts that the cells, the
  // notification queue and the redirect need.
  const EvaluationResult res = EvaluateReading(live_, row, rec, statusText, value, t);
  GridCell(row, 0)->setText(statusText);
  GridCell(row, 4)->setText(res.timeText);
  PaintValueCell(5, row, rec[kDisplayingFormat], value);
  // A notification line is queued only when the mail window exists and sending is enabled.
  if (res.pending && ctx_.ntf && ctx_.ntf->SendingEnabled())
    pendingNotifications_.append(res.notificationLine);
  // A redirect is queued only for a device with a redirect address, using its port as an integer.
  if (!rec[kRedirectIp].isEmpty() && redirect_)
    redirect_->EnqueueRedirect({res.redirectText, rec[kRedirectIp], rec[kRedirectPort].toInt()});
}

// The event comes from live_.lastEvent whatever the row; the row only chooses the sensor id, which
// is 0 for an unknown row.
bool TClimoraForm::TakeLastEvent(int row, TransitionRecord& out) {
  return invoker_.Run([&] {
    out.sensorId = devices_.HasRow(row) ? devices_.Row(row)[kSensorId].toInt() : 0;
    out.code = live_.lastEvent.code;
    out.alarm = live_.lastEvent.alarm;
    out.value = live_.lastEvent.value;
    out.pending = live_.lastEvent.pending;
  });
}

bool TClimoraForm::TakeRowReading(int row, RowReading& out) {
  return invoker_.Run([&] {
    out.sensorId = devices_.HasRow(row) ? devices_.Row(row)[kSensorId].toInt() : 0;
    // Outside 0..kLiveRows-1 the value and status are 0.
    out.value = (row >= 0 && row < kLiveRows) ? live_.rowValue[size_t(row)] : 0.0;
    out.status = (row >= 0 && row < kLiveRows) ? live_.rowStatus[size_t(row)] : 0;
  });
}

bool TClimoraForm::ClearLiveColumns() { return invoker_.Run([&] { ClearLiveColumnsOnUi(); }); }

void TClimoraForm::ClearLiveColumnsOnUi() {
  // Device rows count from 1 while grid rows count from 0, hence item(row - 1, col); cells without
  // an item are skipped.
  for (int row = 1; row < devices_.RowCount() && row <= DGrid->rowCount(); ++row) {
    for (int col : {0, 4, 5}) {
      QTableWidgetItem* it = DGrid->item(row - 1, col);
      if (!it) continue;
      it->setText(QString());
      // Resetting the roles removes the alarm colours as well as the text.
      it->setData(Qt::BackgroundRole, QVariant());
      it->setData(Qt::ForegroundRole, QVariant());
    }
  }
}

// Each window that does not exist is skipped; the web server gets event kind 0 here and kind 1 in
// AfterSave.
bool TClimoraForm::EndOfPass(const QDateTime& lastReading) {
  return invoker_.Run([&] {
    if (ctx_.ntf) ctx_.ntf->SendNotifications();
    if (ctx_.web) ctx_.web->PushEvent(0, lastReading);
  });
}

bool TClimoraForm::AfterSave(const QDateTime& saveTime) {
  return invoker_.Run([&] {
    if (ctx_.chart) ctx_.chart->AutoRedraw(saveTime);
    if (ctx_.web) ctx_.web->PushEvent(1, saveTime);
  });
}
