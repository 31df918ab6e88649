/*
 * Builds the device dialog: a template list, a 19-row settings grid, a 3-row redirection grid, a
 * read-only description and OK/Cancel. Device fields 0..18 live in column 1 of the settings grid
 * and 19..21 in the redirection grid, a mapping shared by SetRecord, Record and FocusField. Any
 * write of many cells sets bulkUpdate_ so that UpdateSelectableCells runs once afterwards; the
 * same rules decide which drop-down picker, if any, a selected settings cell gets. Pickers are
 * hidden combo boxes on the grid's viewport, moved over the cell they edit, and they write their
 * text back into it. OK commits open editors, validates the record and either accepts or points at
 * the bad field.
 */
#include "desktop/devices/Sensor.h"

#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "devices/DeviceValidation.h"
#include "desktop/devices/SensorGrid.h"
#include "devices/SensorRules.h"
#include "desktop/devices/SerialPorts.h"
#include "devices/Templates.h"
#include "desktop/shell/Prompter.h"
#include "desktop/shell/WidgetFit.h"

namespace {
// This count is the split point between the two grids in SettingsRowOf, RedirectRowOf, SetRecord,
// Record and FocusField.
constexpr int kSettingsGridRows = 19;
constexpr int kRedirectGridRows = 3;
constexpr int kTemplateGroupWidth = 220;  // the narrowest template list
// FormShow compares the window title with this caption: a dialog titled so is editing an existing
// device and hides its template list.
const QString kEditCaption = QStringLiteral("Edit Device Parameters");

// Grid rows of the record's fields: 0..18 in the settings grid, 19..21 in the redirection grid.
int SettingsRowOf(int field) {
  // SensorGrid rows are 1-based, so field 0 is row 1 and field 18 is row 19.
  return field + 1;
}
int RedirectRowOf(int field) {
  // Field 19 maps to row 19 - 19 + 1 = 1, and field 21 to row 3.
  return field - kSettingsGridRows + 1;
}
}  // namespace

TSensorForm::TSensorForm(QWidget* parent, const QString& templateFolder, Prompter& prompter)
    : QDialog(parent), templateFolder_(templateFolder), prompter_(prompter) {
  setObjectName(QStringLiteral("TSensorForm"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  if (parent) setFont(parent->font());  // the program's font; the grids fit their texts in it

  auto* right = new QVBoxLayout;
  right->addWidget(CreateRedirectGroup());
  right->addWidget(CreateDescriptionGroup(), 1);
  right->addLayout(CreateButtons());
  auto* main = new QHBoxLayout(this);
  main->addWidget(CreateTemplateGroup());
  main->addWidget(CreateSettingsGroup());
  main->addLayout(right, 1);
  main->setSizeConstraint(QLayout::SetFixedSize);  // the dialog is as large as its content
  // The pickers are made after the settings grid, whose viewport hosts them; FitGrids then sizes
  // both grids to their labels, and the rules are applied to the still empty cells.
  CreatePickers();
  FitGrids();
  UpdateSelectableCells();
}

QWidget* TSensorForm::CreateTemplateGroup() {
  GroupBoxTemplate = new QGroupBox(QStringLiteral("Device template"), this);
  // This is the starting width; FitTemplateList widens it at each showing when a file name needs
  // more room.
  GroupBoxTemplate->setFixedWidth(kTemplateGroupWidth);
  FileListBox1 = new QListWidget(GroupBoxTemplate);
  FileListBox1->setObjectName(QStringLiteral("FileListBox1"));
  auto* l = new QVBoxLayout(GroupBoxTemplate);
  l->addWidget(FileListBox1);
  // A click and an activation (double click or Enter) both load the template.
  connect(FileListBox1, &QListWidget::itemClicked, this, &TSensorForm::OnFileListBox1Click);
  connect(FileListBox1, &QListWidget::itemActivated, this, &TSensorForm::OnFileListBox1Click);
  return GroupBoxTemplate;
}

QWidget* TSensorForm::CreateSettingsGroup() {
  auto* box = new QGroupBox(QStringLiteral("Device settings"), this);
  StringGridSettings = new SensorGrid(kSettingsGridRows, box);
  StringGridSettings->setObjectName(QStringLiteral("StringGridSettings"));
  StringGridSettings->setColumnWidth(0, 99);
  StringGridSettings->setColumnWidth(1, 129);
  // There are no scroll bars because FitGrids makes the grid as large as all its rows.
  StringGridSettings->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGridSettings->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* l = new QVBoxLayout(box);
  l->addWidget(StringGridSettings);
  // Grid signals give 0-based rows, but the handler works with SensorGrid's 1-based rows, hence
  // row + 1.
  connect(StringGridSettings, &QTableWidget::currentCellChanged, this,
          [this](int row, int col) { OnStringGridSettingsSelect(row + 1, col); });
  connect(StringGridSettings, &QTableWidget::cellClicked, this,
          [this](int row, int col) { OnStringGridSettingsSelect(row + 1, col); });
  // Any cell edit may change the cells the rules read. While bulkUpdate_ is set, the writer
  // applies the rules itself at the end; this also keeps the flag changes made by
  // UpdateSelectableCells, which are reported as item changes, from starting it again.
  connect(StringGridSettings, &QTableWidget::itemChanged, this, [this] {
    if (!bulkUpdate_) UpdateSelectableCells();
  });
  return box;
}

QWidget* TSensorForm::CreateRedirectGroup() {
  auto* box = new QGroupBox(QStringLiteral("Redirect device"), this);
  StringGridRedirection = new SensorGrid(kRedirectGridRows, box);
  StringGridRedirection->setObjectName(QStringLiteral("StringGridRedirection"));
  StringGridRedirection->setColumnWidth(0, 90);
  StringGridRedirection->setColumnWidth(1, 126);
  // SetRecord replaces these labels with the record's own labels; FitGrids fits column 0 to both
  // sets.
  const QStringList labels = {QStringLiteral("Displaying format:"), QStringLiteral("IP address:"),
                              QStringLiteral("TCP port:")};
  for (int r = 1; r <= kRedirectGridRows; ++r) {
    StringGridRedirection->SetText(r, 0, labels[r - 1]);
    // Labels can be neither selected nor edited. Every value cell can, since no rule applies to
    // this grid.
    StringGridRedirection->SetSelectable(r, 0, false);
    StringGridRedirection->SetSelectable(r, 1, true);
  }
  StringGridRedirection->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  StringGridRedirection->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* l = new QVBoxLayout(box);
  l->addWidget(StringGridRedirection);
  return box;
}

QWidget* TSensorForm::CreateDescriptionGroup() {
  auto* box = new QGroupBox(QStringLiteral("Device description"), this);
  MemoDescription = new QPlainTextEdit(box);
  MemoDescription->setObjectName(QStringLiteral("MemoDescription"));
  MemoDescription->setReadOnly(true);
  MemoDescription->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* l = new QVBoxLayout(box);
  l->addWidget(MemoDescription);
  return box;
}

QLayout* TSensorForm::CreateButtons() {
  Button2 = new QPushButton(QStringLiteral("OK"), this);
  Button1 = new QPushButton(QStringLiteral("Cancel"), this);
  // OK is the default button; the grid's delegate keeps Enter inside a cell editor from pressing
  // it.
  Button2->setDefault(true);
  connect(Button2, &QPushButton::clicked, this, &TSensorForm::OnButton2Click);
  // Cancel rejects without validation, so the caller stores nothing.
  connect(Button1, &QPushButton::clicked, this, &QDialog::reject);
  auto* l = new QHBoxLayout;
  l->addStretch(1);
  l->addWidget(Button2);
  l->addWidget(Button1);
  return l;
}

// Both grids show every row and their labels and values whole: the label column fits every
// label a row can have, the value column the values it holds now (never narrower than it was).
void TSensorForm::FitGrids() {
  const QStringList& all = DeviceHeaderLabels();
  // The redirection grid's labels are the record's labels of fields 19..21 and the grid's own
  // first label, so column 0 fits whichever one a row shows.
  const QStringList redirectLabels = {all[19], all[20], all[21],
                                      QStringLiteral("Displaying format:")};
  const std::pair<SensorGrid*, QStringList> grids[2] = {
      {StringGridSettings, all.mid(0, kSettingsGridRows)}, {StringGridRedirection, redirectLabels}};
  for (const auto& [grid, labels] : grids) {
    widgetfit::FitColumn(grid, 0, labels);
    widgetfit::FitColumn(grid, 1);
    // The fixed size is the column widths plus the header height plus all row heights plus the
    // frame on both sides, so no row is cut off and no scroll bar is needed.
    const int frame = 2 * grid->frameWidth();
    grid->setFixedSize(
        grid->horizontalHeader()->length() + frame,
        grid->horizontalHeader()->sizeHint().height() + grid->verticalHeader()->length() + frame);
  }
}

// The template list shows the longest file name whole.
void TSensorForm::FitTemplateList() {
  // This is the widest item, plus both frame sides, plus a vertical scroll bar's width, so the
  // longest name stays whole when the list scrolls.
  const int list =
      static_cast<const QAbstractItemView*>(FileListBox1)->sizeHintForColumn(0) +
      2 * FileListBox1->frameWidth() +
      FileListBox1->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FileListBox1);
  const QMargins m = GroupBoxTemplate->layout()->contentsMargins();
  // The group is never narrower than its starting width.
  GroupBoxTemplate->setFixedWidth(std::max(kTemplateGroupWidth, list + m.left() + m.right()));
}

void TSensorForm::CreatePickers() {
  QWidget* host = StringGridSettings->viewport();
  // The pickers are children of the viewport, so a cell's visualRect, given in viewport
  // coordinates, can serve as a picker's geometry as it is.
  ComboBoxCommPort = new DropDownPicker({}, host);
  // COM1..COM21 are placeholders; each drop-down replaces them with what the list source returns.
  for (int i = 1; i <= 21; ++i) ComboBoxCommPort->addItem(QStringLiteral("COM%1").arg(i));
  ComboBoxCommPort->SetListSource(AvailableSerialPorts);
  ComboBoxBaudRate = new DropDownPicker(
      {"1200", "2400", "4800", "9600", "19200", "28800", "38400", "57600", "115200"}, host);
  ComboBoxParity = new DropDownPicker({"NONE", "ODD", "EVEN"}, host);
  ComboBoxStopBit = new DropDownPicker({"1", "1.5", "2"}, host);
  ComboBoxDataBits = new DropDownPicker({"5", "6", "7", "8"}, host);
  ComboBoxUnits = new DropDownPicker(
      {QStringLiteral("\u00B0C"), QStringLiteral("\u00B0F"), QStringLiteral("K")}, host);
  pickers_ = {ComboBoxCommPort, ComboBoxBaudRate, ComboBoxParity,
              ComboBoxStopBit,  ComboBoxDataBits, ComboBoxUnits};
  const char* names[] = {"ComboBoxCommPort", "ComboBoxBaudRate", "ComboBoxParity",
                         "ComboBoxStopBit",  "ComboBoxDataBits", "ComboBoxUnits"};
  // Picker numbers start at 1. Each lambda captures its k, so one handler serves all six pickers
  // and knows which one changed.
  for (int k = 1; k <= kPickerCount; ++k) {
    Picker(k)->setObjectName(QLatin1String(names[k - 1]));
    connect(Picker(k), &QComboBox::currentTextChanged, this,
            [this, k](const QString& text) { OnPickerChange(k, text); });
  }
}

void TSensorForm::SetSerialPortSource(std::function<QStringList()> source) {
  // This replaces AvailableSerialPorts, the source set in CreatePickers.
  ComboBoxCommPort->SetListSource(std::move(source));
}

void TSensorForm::showEvent(QShowEvent* e) {
  // The list is filled before the dialog appears, so a template added since the last showing is
  // listed.
  FormShow();
  QDialog::showEvent(e);
}

// Every showing lists the template folder afresh; an existing device keeps its template.
void TSensorForm::FormShow() {
  FileListBox1->clear();
  const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
  // Each template is shown by its file name only; OnFileListBox1Click loads it from
  // templateFolder_.
  for (const QString& name : templates::List(templateFolder_))
    FileListBox1->addItem(new QListWidgetItem(icon, name));
  FitTemplateList();
  // The caption decides the mode, so the caller must set it before showing the dialog. Any other
  // caption, including an empty one, means a new device is being added.
  const bool add = windowTitle() != kEditCaption;
  FileListBox1->setEnabled(add);
  FileListBox1->setVisible(add);
}

void TSensorForm::OnFileListBox1Click(QListWidgetItem* item) {
  if (!item) return;
  FileListBox1->setToolTip(item->text());
  // An open picker would otherwise stay over a cell whose value the template is about to replace.
  ShowPicker(0);
  LoadTemplate(templateFolder_ + QLatin1Char('/') + item->text());
}

void TSensorForm::LoadTemplate(const QString& path) {
  // The description is cleared first, so a failed load shows only its error and a good one only
  // its own lines.
  ClearDescription();
  const TemplateLoadResult res = templates::Load(path);
  if (!res.ok()) {
    MemoDescription->setPlainText(QStringLiteral("The template \"%1\" cannot be used: %2")
                                      .arg(QFileInfo(path).fileName(), res.error));
    return;
  }
  // Rows the template leaves out keep their current label and value. With bulkUpdate_ set, the
  // rules run once after all rows are written rather than after each cell.
  bulkUpdate_ = true;
  const QStringList& labels = DeviceHeaderLabels();
  for (int i = 0; i < kSettingsRows; ++i) {
    if (!res.tpl.rows[size_t(i)]) continue;
    StringGridSettings->SetText(i + 1, 0, labels[i]);
    StringGridSettings->SetText(i + 1, 1, *res.tpl.rows[size_t(i)]);
  }
  bulkUpdate_ = false;
  FitGrids();
  UpdateSelectableCells();
  MemoDescription->setPlainText(res.tpl.info.join(QLatin1Char('\n')));
  // currentColumn() is -1 when no cell is current, and qMax turns that into column 0. When the
  // current cell changes, the handler for currentCellChanged may show the first row's picker.
  StringGridSettings->setCurrentCell(0, qMax(0, StringGridSettings->currentColumn()));
  StringGridSettings->setFocus();
}

void TSensorForm::SetRecord(const DeviceRecord& r) {
  ShowPicker(0);  // a picker left open would show the previous device's value
  const QStringList& labels = DeviceHeaderLabels();
  bulkUpdate_ = true;
  // For example, field 5 goes to settings row 6 and field 20 to redirection row 2. Labels come
  // from DeviceHeaderLabels, so each row's label matches its field.
  for (int f = 0; f < kDeviceFieldCount; ++f) {
    SensorGrid* g = f < kSettingsGridRows ? StringGridSettings : StringGridRedirection;
    const int row = f < kSettingsGridRows ? SettingsRowOf(f) : RedirectRowOf(f);
    g->SetText(row, 0, labels[f]);
    g->SetText(row, 1, r[f]);
  }
  bulkUpdate_ = false;
  FitGrids();
  UpdateSelectableCells();
}

DeviceRecord TSensorForm::Record() const {
  DeviceRecord r;
  // Only column 1 is read; text still held in an open editor is not included, which is why OK
  // commits editors first.
  for (int f = 0; f < kDeviceFieldCount; ++f)
    r[f] = f < kSettingsGridRows ? StringGridSettings->Text(SettingsRowOf(f), 1)
                                 : StringGridRedirection->Text(RedirectRowOf(f), 1);
  return r;
}

void TSensorForm::ClearDescription() {
  MemoDescription->clear();
}

void TSensorForm::ShowPicker(int k) {
  // Any k that matches no picker, such as 0, hides all of them.
  for (int i = 1; i <= kPickerCount; ++i) Picker(i)->setVisible(i == k);
}

// The rules depend on the protocol, measurement type and interface cells, so they are applied
// again whenever a cell changes.
void TSensorForm::UpdateSelectableCells() {
  // Rows 3, 4 and 2 of the value column are the cells the rules depend on; the result then sets
  // both columns of every row.
  const SettingsState s{StringGridSettings->Text(3, 1), StringGridSettings->Text(4, 1),
                        StringGridSettings->Text(2, 1)};
  bulkUpdate_ = true;
  for (int row = 1; row <= kSettingsGridRows; ++row)
    for (int col = 0; col < 2; ++col)
      StringGridSettings->SetSelectable(row, col, SettingsCellSelection(s, row, col).allowed);
  bulkUpdate_ = false;
}

void TSensorForm::OnStringGridSettingsSelect(int row, int col) {
  const SettingsState s{StringGridSettings->Text(3, 1), StringGridSettings->Text(4, 1),
                        StringGridSettings->Text(2, 1)};
  const CellSelection sel = SettingsCellSelection(s, row, col);
  // A cell the rules forbid, or one marked kPickerKeep, leaves the pickers as they are;
  // kPickerNone hides any open picker.
  if (!sel.allowed || sel.picker == kPickerKeep) return;
  if (sel.picker == kPickerNone)
    ShowPicker(0);
  else
    ShowPickerOnCell(sel.picker, row);
}

void TSensorForm::ShowPickerOnCell(int picker, int row) {
  DropDownPicker* p = Picker(picker);
  // Model rows are 0-based, hence row - 1, and a picker always covers column 1, the value column.
  const QModelIndex cell = StringGridSettings->model()->index(row - 1, 1);
  p->setGeometry(StringGridSettings->visualRect(cell));
  ShowPicker(picker);
  // The picker is placed and shown before its text is set. If the cell's text differs from the
  // picker's, the change comes back through OnPickerChange.
  p->setCurrentText(StringGridSettings->Text(row, 1));
}

void TSensorForm::OnPickerChange(int picker, const QString& text) {
  // Writing the cell raises itemChanged, so unless bulkUpdate_ is set the rules are applied again
  // with the new value.
  StringGridSettings->SetText(PickerRow(picker), 1, text);
}

void TSensorForm::OnButton2Click() {
  // Edits still open in either grid are committed first; otherwise Record would miss the value
  // being typed.
  StringGridSettings->CommitEditor();
  StringGridRedirection->CommitEditor();
  const RecordProblem problem = ValidateDeviceRecord(Record());
  if (problem.ok()) {
    accept();
    return;
  }
  // The dialog stays open, and the field named by the problem gets the focus.
  prompter_.Error(this, problem.message, QMessageBox::Warning);
  FocusField(problem.field);
}

void TSensorForm::FocusField(int field) {
  SensorGrid* g = field < kSettingsGridRows ? StringGridSettings : StringGridRedirection;
  const int row = field < kSettingsGridRows ? SettingsRowOf(field) : RedirectRowOf(field);
  // A cell that the current rules disable gets no focus; the warning alone then names the problem.
  if (!g->IsSelectable(row, 1)) return;
  // setCurrentCell takes 0-based rows.
  g->setCurrentCell(row - 1, 1);
  g->setFocus();
}
