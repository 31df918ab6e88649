/*
 * Builds the chart window: a toolbar, a parameters panel placed by fixed geometry, and the chart
 * view, which resizeEvent keeps filling the right side. The constructor opens a named database
 * connection of its own. If that fails, it keeps the error text instead of throwing, and
 * LoadValues reports that text when a drawing needs the database. The device combos are refilled
 * on every show. The chosen rows live in device1_ and device2_, which user picks and
 * SelectDevice1/2 both update. AutoRedraw moves the pickers to the last hour or day ending at the
 * save time and draws those exact moments. Save and print go through replaceable std::function
 * dialogs.
 */
#include "desktop/reports/Chart.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QPrintDialog>
#include <QPrinter>
#include <QRadioButton>
#include <QStyle>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>

#include "devices/DeviceTable.h"
#include "desktop/reports/ChartView.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/WidgetFit.h"
#include "storage/Database.h"

namespace {

// Creates a text-under-icon tool button on the toolbar. The object name is set from name, so the
// button can be looked up by objectName.
QToolButton* Button(QToolBar* bar, const char* name, const QString& text,
                    QStyle::StandardPixmap icon) {
  auto* b = new QToolButton(bar);
  b->setObjectName(QLatin1String(name));
  b->setText(text);
  b->setToolTip(text);
  b->setIcon(bar->style()->standardIcon(icon));
  b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  widgetfit::FitToolButton(b, 65);
  bar->addWidget(b);
  return b;
}

// Returns an empty string when the dialog is cancelled, and OnToolButtonSaveClick then does
// nothing.
QString AskBitmapFile(QWidget* parent) {
  return QFileDialog::getSaveFileName(parent, QString(), QString(),
                                      QStringLiteral("Bitmap file (*.bmp)"));
}

// True only when the user accepts the dialog. The dialog writes its choices into the printer
// passed by reference.
bool AskPrinter(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace

// A null parent with Qt::Window makes this a top-level window.
TChartForm::TChartForm(AppContext& ctx)
    : QWidget(nullptr, Qt::Window),
      askBitmapFile(AskBitmapFile),
      askPrinter(AskPrinter),
      ctx_(ctx) {
  setObjectName(QStringLiteral("ChartForm"));
  setWindowTitle(QStringLiteral("Chart"));
  // When the database cannot be opened, db_ stays null and the form is still built, so the window
  // opens even without a database.
  try {
    db_ = std::make_unique<storage::Connection>(QStringLiteral("ChartConnection"), ctx_.dbPath);
  } catch (const storage::DbError& e) {
    dbOpenError_ = e.message();  // reported when a drawing needs the database
  }
  // The creation order matters. CreateChart makes DBChart, which resizeEvent positions, so all
  // three steps must run before the resize.
  CreateToolBar();
  CreateParameters();
  CreateChart();
  resize(1180, 700);
}

TChartForm::~TChartForm() = default;

// Close is wired straight to QWidget::close. Display starts a draw that can show the bad-range
// question box.
void TChartForm::CreateToolBar() {
  ToolBarChart = new QToolBar(this);
  ToolBarChart->setIconSize(QSize(24, 24));
  ToolButtonDisplay = Button(ToolBarChart, "ToolButtonDisplay", QStringLiteral("Display data"),
                             QStyle::SP_BrowserReload);
  ToolButtonSave =
      Button(ToolBarChart, "ToolButtonSave", QStringLiteral("Save"), QStyle::SP_DialogSaveButton);
  ToolButtonPrint = Button(ToolBarChart, "ToolButtonPrint", QStringLiteral("Print"),
                           QStyle::SP_FileDialogDetailedView);
  ToolButtonClose = Button(ToolBarChart, "ToolButtonClose", QStringLiteral("Close"),
                           QStyle::SP_DialogCloseButton);
  connect(ToolButtonDisplay, &QToolButton::clicked, this, &TChartForm::DisplayData);
  connect(ToolButtonSave, &QToolButton::clicked, this, &TChartForm::OnToolButtonSaveClick);
  connect(ToolButtonPrint, &QToolButton::clicked, this, &TChartForm::OnToolButtonPrintClick);
  connect(ToolButtonClose, &QToolButton::clicked, this, &QWidget::close);
}

// All children are placed by hand inside GroupBoxParams. The device groups take y 20 to 180 and
// 186 to 430, so the check boxes sit at 436 and 460 and the redraw group at 490.
void TChartForm::CreateParameters() {
  GroupBoxParams = new QGroupBox(QStringLiteral("Parameters:"), this);
  CreateDeviceGroups();
  CheckBoxShowLimits = new QCheckBox(QStringLiteral("Display limits"), GroupBoxParams);
  CheckBoxShowLimits->setGeometry(12, 436, 290, 22);
  CheckBoxValueOnChart = new QCheckBox(QStringLiteral("Display values on graph"), GroupBoxParams);
  CheckBoxValueOnChart->setGeometry(12, 460, 290, 22);
  connect(CheckBoxShowLimits, &QCheckBox::clicked, this, &TChartForm::OnCheckBoxShowLimitsClick);
  connect(CheckBoxValueOnChart, &QCheckBox::clicked, this,
          &TChartForm::OnCheckBoxValueOnChartClick);

  GroupBoxAutoRefresh = new QGroupBox(QStringLiteral("Automatic graph redrawing:"), GroupBoxParams);
  GroupBoxAutoRefresh->setGeometry(8, 490, 300, 96);
  CheckBoxRedrawEnabled = new QCheckBox(QStringLiteral("Enabled"), GroupBoxAutoRefresh);
  CheckBoxRedrawEnabled->setGeometry(10, 20, 280, 22);
  RadioButtonLastHour = new QRadioButton(QStringLiteral("Last 60 minute"), GroupBoxAutoRefresh);
  RadioButtonLastHour->setGeometry(10, 44, 280, 22);
  // The two radio buttons share a parent and are therefore exclusive. Last hour is the default
  // window for AutoRedraw.
  RadioButtonLastHour->setChecked(true);
  RadioButtonLastDay = new QRadioButton(QStringLiteral("Last 24 hours"), GroupBoxAutoRefresh);
  RadioButtonLastDay->setGeometry(10, 68, 280, 22);
}

// The pickers lambda puts a caption at y and the date and time editors 17 pixels below it. Starts
// default to today 00:00:00 and ends to today 23:59:59.
void TChartForm::CreateDeviceGroups() {
  const QDate today = QDate::currentDate();
  auto group = [this](const QString& title, int y, int h) {
    auto* g = new QGroupBox(title, GroupBoxParams);
    g->setGeometry(8, y, 300, h);
    return g;
  };
  auto pickers = [&today](QGroupBox* g, int y, const QString& caption, QDateEdit*& d, QTimeEdit*& t,
                          const QTime& time) {
    (new QLabel(caption, g))->setGeometry(10, y, 200, 16);
    d = new QDateEdit(today, g);
    d->setCalendarPopup(true);
    d->setGeometry(10, y + 17, 140, 24);
    t = new QTimeEdit(time, g);
    t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    t->setGeometry(156, y + 17, 130, 24);
  };
  auto combo = [](QGroupBox* g, int y) {
    (new QLabel(QStringLiteral("Device:"), g))->setGeometry(10, y, 200, 16);
    auto* c = new QComboBox(g);
    c->setGeometry(10, y + 17, 276, 24);
    return c;
  };
  GroupBoxDevice1 = group(QStringLiteral("Device 1:"), 20, 160);
  pickers(GroupBoxDevice1, 20, QStringLiteral("Start Time:"), StartDatePicker, StartTimePicker,
          QTime(0, 0));
  pickers(GroupBoxDevice1, 64, QStringLiteral("End Time:"), EndDatePicker, EndTimePicker,
          QTime(23, 59, 59));
  ComboBoxDevice1 = combo(GroupBoxDevice1, 108);

  GroupBoxDevice2 = group(QStringLiteral("Device 2:"), 186, 244);
  CheckBoxSameTime =
      new QCheckBox(QStringLiteral("Same time as Device 1 on bottom axis"), GroupBoxDevice2);
  CheckBoxSameTime->setGeometry(10, 20, 280, 22);
  CheckBoxSameTime->setChecked(true);
  pickers(GroupBoxDevice2, 46, QStringLiteral("Start Time:"), StartDatePicker2, StartTimePicker2,
          QTime(0, 0));
  pickers(GroupBoxDevice2, 90, QStringLiteral("End Time:"), EndDatePicker2, EndTimePicker2,
          QTime(23, 59, 59));
  ComboBoxDevice2 = combo(GroupBoxDevice2, 134);
  // Same time starts checked, so this call disables device 2's pickers from the start. setChecked
  // does not emit clicked, so the handler has to be called by hand.
  OnCheckBoxSameTimeClick();

  connect(CheckBoxSameTime, &QCheckBox::clicked, this, &TChartForm::OnCheckBoxSameTimeClick);
  // activated fires only on user choices. SelectDevice1/2 update device1_ and device2_ for
  // programmatic picks.
  connect(ComboBoxDevice1, &QComboBox::activated, this, [this](int i) { device1_ = i; });
  connect(ComboBoxDevice2, &QComboBox::activated, this, [this](int i) { device2_ = i; });
}

// The combos are refilled before the window appears, so the device list is current each time it is
// shown.
void TChartForm::showEvent(QShowEvent* e) {
  FillCombos();
  QWidget::showEvent(e);
}

// Index 0 is a blank entry, so combo index i matches device row i and 0 means none. For example,
// with 3 devices the combo has 4 entries.
void TChartForm::FillCombos() {
  for (QComboBox* c : {ComboBoxDevice1, ComboBoxDevice2}) {
    c->clear();
    c->addItem(QString());
    const int n = ctx_.devices ? ctx_.devices->DeviceCount() : 0;
    for (int i = 1; i <= n; ++i) c->addItem(ctx_.devices->Row(i).name());
  }
  // A remembered row beyond the current list shows no selection but stays stored. For example,
  // device1_ = 5 with 4 entries gives index -1.
  ComboBoxDevice1->setCurrentIndex(device1_ < ComboBoxDevice1->count() ? device1_ : -1);
  ComboBoxDevice2->setCurrentIndex(device2_ < ComboBoxDevice2->count() ? device2_ : -1);
}

// The parameters panel keeps the left 316 pixels, and the toolbar and chart take the rest. For
// example, a width of 1180 gives a 856-wide toolbar and a 842-wide chart. std::max(40, …) keeps
// the sizes positive in tiny windows.
void TChartForm::resizeEvent(QResizeEvent* e) {
  const int w = width(), h = height();
  GroupBoxParams->setGeometry(4, 40, 316, std::max(40, h - 43));
  const int bar = ToolBarChart->sizeHint().height();
  ToolBarChart->setGeometry(324, 0, std::max(40, w - 324), bar);
  DBChart->setGeometry(330, bar + 4, std::max(40, w - 338), std::max(40, h - bar - 51));
  QWidget::resizeEvent(e);
}

// Each of these setters takes only the date or only the time part of its argument.
void TChartForm::SetStartDate(const QDateTime& t) {
  StartDatePicker->setDate(t.date());
}
void TChartForm::SetStartTime(const QDateTime& t) {
  StartTimePicker->setTime(t.time());
}
void TChartForm::SetEndDate(const QDateTime& t) {
  EndDatePicker->setDate(t.date());
}
void TChartForm::SetEndTime(const QDateTime& t) {
  EndTimePicker->setTime(t.time());
}

// setChecked emits no clicked signal, so the picker enabling is applied directly.
void TChartForm::SetSameTime(bool on) {
  CheckBoxSameTime->setChecked(on);
  OnCheckBoxSameTimeClick();
}

// The row is stored even when it is out of range. The combo then shows no selection.
void TChartForm::SelectDevice1(int row) {
  device1_ = row;
  ComboBoxDevice1->setCurrentIndex(row >= 0 && row < ComboBoxDevice1->count() ? row : -1);
}

void TChartForm::SelectDevice2(int row) {
  device2_ = row;
  ComboBoxDevice2->setCurrentIndex(row >= 0 && row < ComboBoxDevice2->count() ? row : -1);
}

// Device 2's own pickers are editable only when it does not share device 1's times.
void TChartForm::OnCheckBoxSameTimeClick() {
  const bool own = !CheckBoxSameTime->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{StartDatePicker2, StartTimePicker2,
                                                    EndDatePicker2, EndTimePicker2})
    w->setEnabled(own);
}

// A save at 12:00 gives a start of 11:00 with last hour checked, or 12:00 the day before with last
// day checked. Both devices are forced onto the same range, and a bad range opens no box.
void TChartForm::AutoRedraw(const QDateTime& saveTime) {
  if (!CheckBoxRedrawEnabled->isChecked()) return;
  SetSameTime(true);
  const QDateTime start = saveTime.addSecs(RadioButtonLastHour->isChecked() ? -3600 : -86400);
  SetStartDate(start);
  SetStartTime(start);
  SetEndDate(saveTime);
  SetEndTime(saveTime);
  // The exact moments, not the pickers' wall times: in the repeated hour both ends can show the
  // same wall time.
  Draw({start, saveTime, start, saveTime}, false);
}

// The chosen name goes through BitmapFileName, and the error message names that final path.
void TChartForm::OnToolButtonSaveClick() {
  const QString chosen = askBitmapFile ? askBitmapFile(this) : QString();
  if (chosen.isEmpty()) return;
  const QString path = reports::chart::BitmapFileName(chosen);
  if (!SaveBitmap(path)) ReportError(QStringLiteral("Cannot write the file ") + path);
}

// A null askPrinter, or a rejected dialog, prints nothing.
void TChartForm::OnToolButtonPrintClick() {
  QPrinter printer(QPrinter::HighResolution);
  if (askPrinter && askPrinter(printer, this)) PrintTo(printer);
}
