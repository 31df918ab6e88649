// The device grid of the main window and the device list commands.
#include <QHeaderView>
#include <QLabel>
#include <QMutexLocker>
#include <QTableWidget>

#include "accounts/AuditWriter.h"
#include "acquisition/Evaluation.h"
#include "core/LoggerCore.h"
#include "desktop/devices/Sensor.h"
#include "desktop/shell/Main.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/ValueCell.h"
#include "desktop/shell/WidgetFit.h"
#include "devices/DeviceList.h"

// The cell of device row `row` (1-based; the header is the table's own), made on first use.
QTableWidgetItem* TClimoraForm::GridCell(int row, int col) {
  QTableWidgetItem* it = DGrid->item(row - 1, col);
  if (!it) {
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    DGrid->setItem(row - 1, col, it);
  }
  return it;
}

void TClimoraForm::CreateGrid() {
  // The header row is the table's horizontal header; grid row i is table row i - 1.
  DGrid = new QTableWidget(1, 8, this);
  DGrid->setObjectName(QStringLiteral("DGrid"));
  DGrid->setHorizontalHeaderLabels({"Status", "IP Address or COM Port", "Slave ID", "Device Name",
                                    "Read Date - Time", "Measured Value", "Unit", "Notes"});
  const int widths[8] = {79, 128, 63, 192, 125, 96, 75, 192};
  for (int c = 0; c < 8; ++c) DGrid->setColumnWidth(c, widths[c]);
  DGrid->verticalHeader()->hide();
  DGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  DGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  DGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  DGrid->horizontalHeader()->setStretchLastSection(true);
  setCentralWidget(DGrid);
  connect(DGrid, &QTableWidget::currentCellChanged, this, &TClimoraForm::OnCurrentCellChanged);
  DGrid->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(DGrid, &QTableWidget::customContextMenuRequested, this, &TClimoraForm::ShowGridMenu);
  connect(DGrid, &QTableWidget::cellDoubleClicked, this, [this] {
    if (ActEdit->isEnabled()) ActEditExecute();
  });
}

// While communication runs the painted value cell is never covered by the selection.
void TClimoraForm::OnCurrentCellChanged(int row, int col, int prevRow, int) {
  if (col == 5 && Running()) DGrid->setCurrentCell(row, 4);
  if (row != prevRow) ShowSelectedReason();
}

// Panel 0 tells why the selected device's last reading failed ("Hall: no answer within the
// timeout"); for a device without one, the last notice comes back.
void TClimoraForm::ShowSelectedReason() {
  const int row = DGrid->currentRow() + 1;
  const QTableWidgetItem* status = DGrid->item(row - 1, 0);
  const QString reason = status ? status->toolTip() : QString();
  if (reason.isEmpty() || !devices_.HasRow(row)) {
    StatusPanels[0]->setText(notice_);
    return;
  }
  StatusPanels[0]->setText(devices_.Row(row)[kName] + QStringLiteral(": ") + reason);
}

void TClimoraForm::PaintValueCell(int col, int row, const QString& pattern, double value, int state,
                                  int error) {
  if (row < 1 || row > DGrid->rowCount()) return;
  QTableWidgetItem* it = GridCell(row, col);
  const ValueCellStyle s = StatusColours(state);
  QFont f = DGrid->font();
  f.setPointSize(12);
  f.setBold(true);
  it->setFont(f);
  it->setBackground(s.background);
  it->setForeground(s.text);
  it->setTextAlignment(Qt::AlignCenter);
  it->setText(ValueCellText(value, error, pattern));
}

// The list is read again after every change and handed to the core, which keeps each device's
// own state; the grid shows it at once.
void TClimoraForm::LoadDeviceList() {
  core_.SetDevices(devicelist::Load(*db_));
  ShowDevicesOnUi();
}

void TClimoraForm::SizeDeviceGrid() {
  const bool empty = devices_.IsEmpty();
  DGrid->setRowCount(empty ? 1 : devices_.DeviceCount());
  // Edit and delete work on the current row; like any grid, ours starts on its first row.
  if (DGrid->currentRow() < 0) DGrid->setCurrentCell(0, 0);
  ActDelete->setEnabled(!empty);
  ActEdit->setEnabled(!empty);
}

void TClimoraForm::FillDeviceGrid() {
  for (int i = 1; i < devices_.RowCount(); ++i) {
    const DeviceRecord& r = devices_.Row(i);
    const bool serial = r[kInterface] == QLatin1String("RS485");
    GridCell(i, 1)->setText(serial ? r[kSerialPort] : r[kIpAddress]);
    GridCell(i, 2)->setText(r[kUnitId]);
    GridCell(i, 3)->setText(r[kName]);
    GridCell(i, 6)->setText(r[kUnits]);
    GridCell(i, 7)->setText(QStringLiteral("Register: ") + r[kRegister]);
  }
  FitGridColumns();
}

// Addresses, names, reading times, values and units show whole (every device row is measured);
// the notes take the room that is left.
void TClimoraForm::FitGridColumns() {
  for (int c : {1, 3, 5, 6}) widgetfit::FitColumn(DGrid, c);
  widgetfit::FitColumn(DGrid, 4, widgetfit::WidestDateTimes(DateTimeText));
  // The notes stretch over the rest, from their own width, so that they never push the others
  // out of sight.
  DGrid->setColumnWidth(7, 0);
  widgetfit::FitColumn(DGrid, 7);
}

void TClimoraForm::ActAddExecute() {
  if (devices_.RowCount() >= kMaxDeviceRows) {
    prompter_.Ask(this, QStringLiteral("Question"),
                  QStringLiteral("Number of devices exceed internal limit (255)"),
                  QMessageBox::Question, QMessageBox::Ok);
    return;
  }
  TSensorForm* dlg = ctx_.sensorForm;
  if (!dlg) return;
  dlg->setWindowTitle(QStringLiteral("Add Device to Logging List"));
  if (dlg->exec() != QDialog::Accepted) return;
  {
    QMutexLocker lock(&core_.DeviceListLock());
    accounts::AuditScope audit(ctx_.audit);
    const QString err = devicelist::Insert(*db_, dlg->Record());
    const QString unique = devicelist::UniqueViolationText(err);
    if (!unique.isEmpty()) prompter_.Error(this, unique);
    LoadDeviceList();
  }
  if (!devices_.IsEmpty()) SelectNewestDevice();
}

// The device with the largest id is the one just added; it becomes the current row.
void TClimoraForm::SelectNewestDevice() {
  int best = 1;
  long long bestId = 0;
  for (int i = 1; i < devices_.RowCount(); ++i) {
    const long long id = devices_.Row(i)[kSensorId].toLongLong();
    if (id > bestId) bestId = id, best = i;
  }
  DGrid->setCurrentCell(best - 1, qMax(0, DGrid->currentColumn()));
}

// The id of the device in the current row; empty when there is none.
QString TClimoraForm::CurrentDeviceId() const {
  const int row = DGrid->currentRow() + 1;
  return devices_.HasRow(row) ? devices_.Row(row)[kSensorId] : QString();
}

// Makes the row of a device current, so that a re-sorted list keeps the selection on the same
// device (Edit and Delete act on it); without that device the current row stays.
void TClimoraForm::SelectDevice(const QString& sensorId) {
  if (sensorId.isEmpty()) return;
  for (int i = 1; i < devices_.RowCount(); ++i)
    if (devices_.Row(i)[kSensorId] == sensorId)
      return DGrid->setCurrentCell(i - 1, qMax(0, DGrid->currentColumn()));
}

void TClimoraForm::ActEditExecute() {
  const int r = DGrid->currentRow() + 1;
  if (!devices_.HasRow(r) || !ctx_.sensorForm) return;
  TSensorForm* dlg = ctx_.sensorForm;
  dlg->SetRecord(devices_.Row(r));
  dlg->setWindowTitle(QStringLiteral("Edit Device Parameters"));
  dlg->ClearDescription();
  if (dlg->exec() != QDialog::Accepted) return;
  DeviceRecord edited = dlg->Record();
  edited[kSensorId] = devices_.Row(r)[kSensorId];
  {
    QMutexLocker lock(&core_.DeviceListLock());
    accounts::AuditScope audit(ctx_.audit);
    const QString err = devicelist::Update(*db_, edited, edited[kSensorId].toLongLong());
    const QString unique = devicelist::UniqueViolationText(err);
    if (!unique.isEmpty()) prompter_.Error(this, unique);
    LoadDeviceList();  // the edited device stays selected wherever it is sorted to
  }
}

void TClimoraForm::ActDeleteExecute() {
  if (!prompter_.Question(this,
                          QStringLiteral("Do you really want to delete this device from list?")))
    return;
  const int r = DGrid->currentRow() + 1;
  if (!devices_.HasRow(r)) return;
  {
    QMutexLocker lock(&core_.DeviceListLock());
    accounts::AuditScope audit(ctx_.audit);
    devicelist::Remove(*db_, devices_.Row(r)[kSensorId]);
    LoadDeviceList();
  }
  if (devices_.IsEmpty()) {
    for (int c = 0; c < DGrid->columnCount(); ++c) delete DGrid->takeItem(0, c);
  }
}
