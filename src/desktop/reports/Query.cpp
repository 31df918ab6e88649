/*
 * Builds the sensor history query window by hand. It has a toolbar, a parameter box with start and
 * end editors and a record type, a device grid whose first column ticks devices, and a result view
 * backed by a ResultModel. LayOut positions all of them on every resize. A show that is not
 * spontaneous refills the device grid, resets the start date, makes the end follow the current
 * time and fits the column widths; fitting may widen the window and so reshape the layout.
 * Clicking a tick cell toggles that device through ticks_ against the database, and the count it
 * returns decides whether Graph is enabled.
 */
#include "desktop/reports/Query.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include "acquisition/Evaluation.h"
#include "devices/DeviceTable.h"
#include "reports/ResultModel.h"
#include "reports/XlsxExport.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/WidgetFit.h"

namespace {

// Creates a toolbar button whose object name allows lookup. An empty text gives an icon-only
// button; otherwise the text sits under the icon. widgetfit then sizes the button before it is
// added to the bar.
QToolButton* Button(QToolBar* bar, const char* name, const QString& text, const QString& hint,
                    QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QLatin1String(name));
  b->setText(text);
  b->setToolTip(hint);
  b->setIcon(bar->style()->standardIcon(icon));
  b->setToolButtonStyle(text.isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
  widgetfit::FitToolButton(b, 65);
  bar->addWidget(b);
  return b;
}

// Returns the item at the given cell, creating one when the cell is empty. New items are
// selectable and enabled but not editable, so callers can always set text or data on the result.
QTableWidgetItem* Cell(QTableWidget* g, int row, int col) {
  QTableWidgetItem* it = g->item(row, col);
  if (!it) {
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    g->setItem(row, col, it);
  }
  return it;
}

// Collects the display text of each listed status code. FitColumns uses them only to size the
// status column to its widest text.
QStringList StatusTexts() {
  QStringList texts;
  for (int status : {0, 1, 2, 3, 4, 5, 6, -100, -101, -104})
    texts << reports::history::StatusText(status);
  return texts;
}

QString AskExportFile(QWidget* parent) {
  // The description keeps the program's long-standing ".xslx"; the pattern is ".xlsx".
  return QFileDialog::getSaveFileName(parent, QString(), QString(),
                                      QStringLiteral("Excel files (*.xslx) (*.xlsx)"));
}

}  // namespace

TFormQuery::TFormQuery(AppContext& ctx)
    : QWidget(nullptr, Qt::Window),
      askExportFile(AskExportFile),
      rowsPerSheet(reports::kRowsPerSheet),
      ctx_(ctx) {
  setObjectName(QStringLiteral("FormQuery"));
  setWindowTitle(QStringLiteral("Query on Sensor Value History Records"));
  CreateToolBar();
  CreateParameters();
  CreateDeviceGrid();
  CreateResultGrid();
  LabelXlsx = new QLabel(this);
  LabelXlsx->setAlignment(Qt::AlignCenter);
  ProgressBarXlsx = new QProgressBar(this);
  ProgressBarXlsx->hide();
  // LayOut runs from resizeEvent, so every widget it positions must already exist before the first
  // resize reaches this window.
  resize(1200, 680);
}

TFormQuery::~TFormQuery() = default;

void TFormQuery::CreateToolBar() {
  ToolBar1 = new QToolBar(this);
  ToolBar1->setIconSize(QSize(24, 24));
  ToolButtonDisplay = Button(ToolBar1, "ToolButtonDisplay", QStringLiteral("Query"),
                             QStringLiteral("Run query report"), QStyle::SP_FileDialogContentsView);
  ToolButtonExport = Button(ToolBar1, "ToolButtonExport", QStringLiteral("Export"),
                            QStringLiteral("Export data to xls file"), QStyle::SP_DialogSaveButton);
  ToolButtonGraph = Button(ToolBar1, "ToolButtonGraph", QStringLiteral("Graph"),
                           QStringLiteral("Graph"), QStyle::SP_DesktopIcon);
  ToolButtonClose = Button(ToolBar1, "ToolButtonClose", QStringLiteral("Close"),
                           QStringLiteral("Close"), QStyle::SP_DialogCloseButton);
  // Export and Graph start disabled. Tick changes in StringGridAdrSelectCell decide when Graph
  // becomes enabled.
  ToolButtonExport->setEnabled(false);
  ToolButtonGraph->setEnabled(false);
  connect(ToolButtonDisplay, &QToolButton::clicked, this, &TFormQuery::OnToolButtonDisplayClick);
  connect(ToolButtonExport, &QToolButton::clicked, this, &TFormQuery::OnToolButtonExportClick);
  connect(ToolButtonGraph, &QToolButton::clicked, this, &TFormQuery::OnToolButtonGraphClick);
  connect(ToolButtonClose, &QToolButton::clicked, this, &TFormQuery::OnToolButtonCloseClick);
}

void TFormQuery::CreateParameters() {
  GroupBox3 = new QGroupBox(QStringLiteral("Parameters:"), this);
  // pick places a caption label above the widget at x, y inside GroupBox3. It returns the widget
  // with the type it was given, so the assignments keep their QDateEdit and QTimeEdit types.
  auto pick = [this](auto* w, int x, int y, const QString& caption) {
    auto* l = new QLabel(caption, GroupBox3);
    l->setGeometry(x, y, 150, 16);
    w->setGeometry(x, y + 17, 150, 24);
    return w;
  };
  StartDate = pick(new QDateEdit(GroupBox3), 8, 18, QStringLiteral("Start Date:"));
  StartTime = pick(new QTimeEdit(GroupBox3), 166, 18, QStringLiteral("Start Time:"));
  EndDate = pick(new QDateEdit(GroupBox3), 8, 62, QStringLiteral("End Date:"));
  EndTime = pick(new QTimeEdit(GroupBox3), 166, 62, QStringLiteral("End Time:"));
  for (QDateEdit* d : {StartDate, EndDate}) d->setCalendarPopup(true);
  for (QTimeEdit* t : {StartTime, EndTime}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  StartTime->setTime(QTime(1, 0, 0));
  // An end the operator sets stays; programmatic changes block these signals.
  connect(EndDate, &QDateEdit::dateChanged, this, [this] { endFollowsNow_ = false; });
  connect(EndTime, &QTimeEdit::timeChanged, this, [this] { endFollowsNow_ = false; });
  BoxType = new QComboBox(GroupBox3);
  BoxType->addItems(reports::history::RecordTypeNames());
  BoxType->setCurrentIndex(0);
  BoxType->setGeometry(8, 112, 308, 24);
}

void TFormQuery::CreateDeviceGrid() {
  GroupBox1 = new QGroupBox(QStringLiteral("Select Device:"), this);
  // The grid starts with one row; FillDeviceGrid sets the real row count.
  StringGridAdr = new QTableWidget(1, 4, GroupBox1);
  StringGridAdr->setObjectName(QStringLiteral("StringGridAdr"));
  StringGridAdr->setHorizontalHeaderLabels({QString(), QStringLiteral("Net ID"),
                                            QStringLiteral("ID + Register"),
                                            QStringLiteral("Device Name")});
  // The tick column keeps its width; the others grow to their texts (FitColumns).
  const int widths[4] = {27, 75, 72, 119};
  for (int c = 0; c < 4; ++c) StringGridAdr->setColumnWidth(c, widths[c]);
  StringGridAdr->verticalHeader()->hide();
  StringGridAdr->verticalHeader()->setDefaultSectionSize(18);
  StringGridAdr->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridAdr->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGridAdr->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  connect(StringGridAdr, &QTableWidget::currentCellChanged, this,
          [this](int row, int col, int, int) { StringGridAdrSelectCell(col, row + 1); });
}

void TFormQuery::CreateResultGrid() {
  GroupBox2 = new QGroupBox(QStringLiteral("Device Data:"), this);
  model_ = new reports::ResultModel(this);
  StringGridDat = new QTableView(GroupBox2);
  StringGridDat->setObjectName(QStringLiteral("StringGridDat"));
  StringGridDat->setModel(model_);
  // These are starting widths only; FitColumns widens the columns to their texts.
  const int widths[7] = {123, 75, 73, 140, 59, 52, 240};
  for (int c = 0; c < 7; ++c) StringGridDat->setColumnWidth(c, widths[c]);
  StringGridDat->verticalHeader()->hide();
  StringGridDat->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  StringGridDat->verticalHeader()->setDefaultSectionSize(18);
  StringGridDat->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  StringGridDat->setSelectionMode(QAbstractItemView::ExtendedSelection);
  StringGridDat->setSelectionBehavior(QAbstractItemView::SelectItems);
  StringGridDat->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGridDat->setWordWrap(false);
}

// Restoring a minimised window is a spontaneous show: the chosen range stays.
void TFormQuery::showEvent(QShowEvent* e) {
  if (!e->spontaneous()) FormShow();
  QWidget::showEvent(e);
}

void TFormQuery::resizeEvent(QResizeEvent* e) {
  // The children are placed before the base handler runs, so they match the new size.
  LayOut();
  QWidget::resizeEvent(e);
}

void TFormQuery::LayOut() {
  const int w = width(), h = height();
  const int bar = ToolBar1->sizeHint().height();
  const int top = bar + 2;
  // leftWidth_ is set by FitColumns and is never below kLeftWidth.
  const int left = leftWidth_;  // parameters and device list
  ToolBar1->setGeometry(0, 0, w, bar);
  GroupBox3->setGeometry(4, top, left, 146);
  // The device box takes the height left under the parameter box, with a minimum of 40. For
  // example, h = 680 and top = 32 give listH = 494, and the grid inside it is 468 high.
  const int listH = std::max(40, h - top - 154);
  GroupBox1->setGeometry(4, top + 150, left, listH);
  StringGridAdr->setGeometry(6, 20, left - 12, std::max(10, listH - 26));
  // The result box starts 8 pixels right of the left column. Its height leaves 54 pixels at the
  // bottom for the export label (at h - 52) and the progress bar (at h - 28).
  const int rx = left + 8, rw = std::max(40, w - rx - 6), rh = std::max(40, h - top - 54);
  GroupBox2->setGeometry(rx, top, rw, rh);
  StringGridDat->setGeometry(6, 20, std::max(10, rw - 12), std::max(10, rh - 26));
  LabelXlsx->setGeometry(rx, h - 52, rw, 20);
  ProgressBarXlsx->setGeometry(rx, h - 28, rw, 20);
}

void TFormQuery::FormShow() {
  FillDeviceGrid();
  StartDate->setDate(QDate::currentDate());
  // The flag is set before FollowNow, which returns at once while it is false, so every
  // non-spontaneous show resets the end to now.
  endFollowsNow_ = true;
  FollowNow();
  // Fitting comes after the grid is filled, so the widths account for the current device texts.
  FitColumns();
}

// Until the operator changes the end, every query ends at the moment it runs.
void TFormQuery::FollowNow() {
  if (!endFollowsNow_) return;
  const QDateTime now = QDateTime::currentDateTime();
  // The blockers keep these programmatic sets from reaching the change handlers, which would
  // otherwise clear endFollowsNow_.
  const QSignalBlocker blockDate(EndDate), blockTime(EndTime);
  EndDate->setDate(now.date());
  EndTime->setTime(now.time());
}

void TFormQuery::FillDeviceGrid() {
  const int devices = ctx_.devices ? ctx_.devices->DeviceCount() : 0;
  // Blocking the grid's signals keeps row changes and setCurrentCell from reaching
  // StringGridAdrSelectCell, so filling the grid toggles no device.
  const QSignalBlocker block(StringGridAdr);
  // At least one row is kept, so an empty device table still shows a blank row.
  StringGridAdr->setRowCount(std::max(1, devices));
  // ticks_ rows follow device-table numbering from 1, so device i maps to grid row i - 1.
  ticks_.Resize(devices);
  for (int i = 1; i <= devices; ++i) {
    const auto t = reports::history::SelectionRowTexts(ctx_.devices->Row(i));
    Cell(StringGridAdr, i - 1, 1)->setText(t.netId);
    Cell(StringGridAdr, i - 1, 2)->setText(t.idRegister);
    Cell(StringGridAdr, i - 1, 3)->setText(t.name);
    Cell(StringGridAdr, i - 1, 0)
        ->setData(Qt::CheckStateRole, ticks_.Ticked(i) ? Qt::Checked : Qt::Unchecked);
  }
  // With no devices, the single remaining row is blanked and its check state is removed, so it
  // shows no tick box.
  if (devices == 0) {
    for (int c = 0; c < 4; ++c) Cell(StringGridAdr, 0, c)->setData(Qt::DisplayRole, QString());
    Cell(StringGridAdr, 0, 0)->setData(Qt::CheckStateRole, QVariant());
  }
  // The cell that starts selected is not a tick cell, so the first click on a tick counts and
  // taking the focus ticks nothing.
  if (!StringGridAdr->currentIndex().isValid()) StringGridAdr->setCurrentCell(0, 1);
}

// Every column as wide as its widest text: the device list's, every record's time and status
// text, and the devices of the shown result. The window grows to show them, within the screen.
void TFormQuery::FitColumns() {
  QStringList netIds, idRegisters, names, units;
  auto addDevice = [&](const QString& net, const QString& idReg, const QString& name,
                       const QString& unit) {
    netIds << net;
    idRegisters << idReg;
    names << name;
    units << unit;
  };
  const int devices = ctx_.devices ? ctx_.devices->DeviceCount() : 0;
  for (int i = 1; i <= devices; ++i) {
    const auto t = reports::history::SelectionRowTexts(ctx_.devices->Row(i));
    addDevice(t.netId, t.idRegister, t.name, ctx_.devices->Row(i)[kUnits]);
  }
  // The shown result's devices are added as well, so texts that appear in the result also fit.
  const reports::ResultTable& rows = model_->Table();
  for (int i = 0; i < rows.DeviceCount(); ++i) {
    const reports::ResultDevice& d = rows.Device(i);
    addDevice(d.netId, d.idRegister, d.name, d.units);
  }
  // Column 0 of the device grid, the tick column, is skipped and keeps its fixed width.
  for (int c = 1; c < 4; ++c)
    widgetfit::FitColumn(StringGridAdr, c, c == 1 ? netIds : c == 2 ? idRegisters : names);
  // The result columns in order are time, net id, id + register, name, a column given no texts,
  // units and status.
  const QStringList texts[reports::kResultColumns] = {widgetfit::WidestDateTimes(DateTimeText),
                                                      netIds,
                                                      idRegisters,
                                                      names,
                                                      {},
                                                      units,
                                                      StatusTexts()};
  for (int c = 0; c < reports::kResultColumns; ++c)
    widgetfit::FitColumn(StringGridDat, c, texts[c]);

  // Gives the width a grid needs with nothing cut off: the header length plus both frame sides
  // plus a vertical scroll bar's width.
  auto gridWidth = [](const QTableView* g) {
    return g->horizontalHeader()->length() + 2 * g->frameWidth() +
           g->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, g);
  };
  // The left column widens to the device grid plus 12 pixels of box padding, but never below
  // kLeftWidth.
  leftWidth_ = std::max(kLeftWidth, gridWidth(StringGridAdr) + 12);
  // wanted repeats LayOut's spacing: the left column, an 8-pixel gap, the result grid with 12
  // pixels of padding, and a 6-pixel right margin.
  const int wanted = leftWidth_ + 8 + gridWidth(StringGridDat) + 12 + 6;
  const QScreen* s = screen();
  // room is the screen's available width minus the window frame. Without a screen, room equals
  // wanted, so only wanted limits the growth.
  const int room =
      s ? s->availableGeometry().width() - (frameGeometry().width() - width()) : wanted;
  // The window only grows, and at most to room. For example, width 1200, wanted 1400 and room 1300
  // give a width of 1300, while a window already 1400 wide stays as it is.
  if (width() < wanted && width() < room) resize(std::min(wanted, room), height());
  // LayOut is called directly because leftWidth_ may have changed while the window size did not,
  // and so no resize event follows.
  LayOut();
}

void TFormQuery::StringGridAdrSelectCell(int col, int row) {
  // Only the tick column of an existing device row is handled, and only when a database is present
  // and ticks_ covers that row.
  if (col != 0 || !ctx_.devices || ctx_.devices->IsEmpty() || !ctx_.devices->HasRow(row) ||
      !ctx_.db || row > ticks_.Rows())
    return;
  bool ok = false;
  // A sensor id that does not parse is passed to Toggle as -1.
  const long long id = ctx_.devices->Row(row)[kSensorId].toLongLong(&ok);
  const int count = ticks_.Toggle(*ctx_.db, row, ok ? id : -1);
  Cell(StringGridAdr, row - 1, 0)
      ->setData(Qt::CheckStateRole, ticks_.Ticked(row) ? Qt::Checked : Qt::Unchecked);
  // A negative count from Toggle leaves Graph as it is. Otherwise GraphAllowed decides from the
  // count.
  if (count >= 0) ToolButtonGraph->setEnabled(reports::history::GraphAllowed(count));
}

void TFormQuery::OnToolButtonCloseClick() {
  close();
}
