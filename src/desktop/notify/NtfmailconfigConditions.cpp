// The condition and event lists of the notification dialog and their buttons. Grid rows are
// counted from 1 (the header is row 0), so row r is the table widget's row r - 1.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "desktop/notify/Ntfmailconfig.h"
#include "desktop/shell/AppContext.h"
#include "desktop/shell/Prompter.h"

namespace {

// Grid row 1 reads table row 0. A missing item, such as an unset cell or a row past the end, reads
// as an empty string.
QString Cell(const QTableWidget* g, int row, int col) {
  const QTableWidgetItem* it = g->item(row - 1, col);
  return it ? it->text() : QString();
}

// A new item is made on every call. The table takes ownership of it.
void SetCell(QTableWidget* g, int row, int col, const QString& text) {
  g->setItem(row - 1, col, new QTableWidgetItem(text));
}

// Rows 1..n, or one empty row when n is 0.
void ResetRows(QTableWidget* g, int n) {
  // clearContents drops every old item first, so rows kept through the resize carry no stale text
  // or ids.
  g->clearContents();
  g->setRowCount(std::max(n, 1));
}

// With no current row (-1) this still yields 1. Callers then read the first row, or the blank
// placeholder, whose id reads as 0.
int CurrentRow(const QTableWidget* g) {
  return std::max(g->currentRow(), 0) + 1;
}
// Grid rows count from 1, so the row count is the last row. After ResetRows it is at least 1.
int LastRow(const QTableWidget* g) {
  return g->rowCount();
}

// A linear scan with an exact, case-sensitive compare on column 0. The first match wins, and 0
// means not found, which callers test as false.
int FindRow(const QTableWidget* g, const QString& name) {
  for (int row = 1; row <= g->rowCount(); ++row)
    if (Cell(g, row, 0) == name) return row;
  return 0;
}

// Empty or non-numeric text, as in the placeholder row, gives 0. Callers treat id 0 as "no row to
// act on".
long long IdCell(const QTableWidget* g, int row, int col) {
  bool ok = false;
  const long long id = Cell(g, row, col).toLongLong(&ok);
  return ok ? id : 0;
}

// Passed to ReportUniqueViolation, which shows them only when the store reports a violation.
const QString kConditionExists = QStringLiteral("A condition with the given name already exists.");
const QString kEventExists = QStringLiteral("The alarm for the given sensor is already set.");
const QString kNotSelected = QStringLiteral("Sensor or alarm is not selected");

}  // namespace

// Column 1 of the list grid is hidden and holds the condition id.
long long TFormNtfMailConfig::CurrentConditionId() const {
  return IdCell(StringGridList, CurrentRow(StringGridList), 1);
}

// Column 5 of the event grid is hidden and holds the event id.
long long TFormNtfMailConfig::CurrentEventId() const {
  return IdCell(StringGridCondition, CurrentRow(StringGridCondition), 5);
}

// quiet_ is raised while the grid is rebuilt and its current cell set by code. The events of the
// new current row are then loaded explicitly.
void TFormNtfMailConfig::LoadConditionList() {
  const std::vector<ConditionItem> rows = store_.Conditions();
  conditionCount_ = int(rows.size());
  quiet_ = true;
  ResetRows(StringGridList, conditionCount_);
  for (int i = 0; i < conditionCount_; ++i) {
    SetCell(StringGridList, i + 1, 0, rows[size_t(i)].name);
    SetCell(StringGridList, i + 1, 1, QString::number(rows[size_t(i)].id));
  }
  StringGridList->setCurrentCell(0, 0);
  quiet_ = false;
  // The Add button is not set here, because it follows the name edit instead.
  const bool any = conditionCount_ > 0;
  ButtonChangeConditionName->setEnabled(any);
  ButtonDeleteConditionName->setEnabled(any);
  ButtonDeleteAllConditionName->setEnabled(any);
  SetSensorAlarmSelectors(any);
  if (any) {
    LoadConditionEvents(CurrentRow(StringGridList));
    return;
  }
  // With no conditions, everything tied to a condition is emptied: the events grid, the name edit,
  // both selectors and the event buttons.
  quiet_ = true;
  ResetRows(StringGridCondition, 0);
  quiet_ = false;
  LabeledEditName->clear();
  ComboBoxSensor->setCurrentIndex(-1);
  ComboBoxAlarm->setCurrentIndex(-1);
  SetEventButtons(false);
}

// A condition id of 0, from the blank placeholder row, skips the store and leaves one empty event
// row. Columns 0 and 1 are shown text, and columns 2 to 5 hold the condition id, sensor id, alarm
// index and event id.
void TFormNtfMailConfig::LoadConditionEvents(int listRow) {
  const long long conditionId = IdCell(StringGridList, listRow, 1);
  const std::vector<ConditionEventItem> rows =
      conditionId ? store_.Events(conditionId) : std::vector<ConditionEventItem>{};
  const int m = int(rows.size());
  const QStringList& kinds = AlarmKindTexts();
  quiet_ = true;
  ResetRows(StringGridCondition, m);
  for (int i = 0; i < m; ++i) {
    const ConditionEventItem& e = rows[size_t(i)];
    SetCell(StringGridCondition, i + 1, 0, e.name);
    // An alarm index outside the kind list shows empty text, while column 4 still keeps the
    // number. For example, alarm 1 with three kinds shows kinds[1].
    SetCell(StringGridCondition, i + 1, 1,
            e.alarm >= 0 && e.alarm < kinds.size() ? kinds[e.alarm] : QString());
    SetCell(StringGridCondition, i + 1, 2, QString::number(e.conditionId));
    SetCell(StringGridCondition, i + 1, 3, QString::number(e.sensorId));
    SetCell(StringGridCondition, i + 1, 4, QString::number(e.alarm));
    SetCell(StringGridCondition, i + 1, 5, QString::number(e.id));
  }
  StringGridCondition->setCurrentCell(0, 0);
  quiet_ = false;
  if (m > 0) {
    ShowEventInSelectors(1);
  } else {
    ComboBoxSensor->setCurrentIndex(-1);
    ComboBoxAlarm->setCurrentIndex(-1);
  }
  SetEventButtons(m > 0);
}

// The sensor is matched by its exact name. When no entry matches, the sensor combo keeps its
// previous choice.
void TFormNtfMailConfig::ShowEventInSelectors(int eventRow) {
  const int device = ComboBoxSensor->findText(Cell(StringGridCondition, eventRow, 0),
                                              Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (device >= 0) ComboBoxSensor->setCurrentIndex(device);
  const QString kind = Cell(StringGridCondition, eventRow, 4);
  // The stored alarm index is used directly as the combo index, because ComboBoxAlarm is filled
  // from the same AlarmKindTexts list.
  if (!kind.isEmpty()) ComboBoxAlarm->setCurrentIndex(kind.toInt());
}

// The current cell is moved with quiet_ raised, then the handler is called explicitly instead of
// relying on a cell-change signal.
void TFormNtfMailConfig::MakeListRowCurrent(int row) {
  quiet_ = true;
  StringGridList->setCurrentCell(row - 1, 0);
  quiet_ = false;
  OnStringGridListSelectCell(row);
}

void TFormNtfMailConfig::MakeEventRowCurrent(int row) {
  quiet_ = true;
  StringGridCondition->setCurrentCell(row - 1, 0);
  quiet_ = false;
  OnStringGridConditionSellectCell(row);
}

// After adding a duplicate name, this selects the existing condition of that name.
void TFormNtfMailConfig::SelectConditionRow(const QString& name) {
  if (const int row = FindRow(StringGridList, name)) MakeListRowCurrent(row);
}

void TFormNtfMailConfig::SelectEventRow(const QString& name) {
  if (const int row = FindRow(StringGridCondition, name)) MakeEventRowCurrent(row);
}

// An empty text means there is nothing to report, so no box appears.
void TFormNtfMailConfig::ReportUniqueViolation(const QString& message, const QString& dbError) {
  const QString text = UniqueViolationText(message, dbError);
  if (!text.isEmpty()) ctx_.prompter->Error(this, text);
}

void TFormNtfMailConfig::OnStringGridListSelectCell(int row) {
  const QString name = Cell(StringGridList, row, 0);
  LabeledEditName->setText(name);
  // A blank row leaves the name edit empty and loads no events.
  if (!name.isEmpty()) LoadConditionEvents(row);
}

void TFormNtfMailConfig::OnStringGridConditionSellectCell(int row) {
  ShowEventInSelectors(row);
}

void TFormNtfMailConfig::OnLabeledEditNameChange() {
  const bool typed = !LabeledEditName->text().isEmpty();
  ButtonAddConditionName->setEnabled(typed);
  // Change needs both a typed name and at least one existing condition.
  ButtonChangeConditionName->setEnabled(typed && conditionCount_ > 0);
}

void TFormNtfMailConfig::OnComboBoxSensorSelect() {
  ButtonAddCondition->setEnabled(true);
}

// The list is reloaded even when the store reports an error, so the grid always matches the store.
void TFormNtfMailConfig::OnButtonAddConditionNameClick() {
  const QString name = LabeledEditName->text();
  ReportUniqueViolation(kConditionExists, store_.AddCondition(name));
  LoadConditionList();
  SelectConditionRow(name);
}

void TFormNtfMailConfig::OnButtonChangeConditionNameClick() {
  const long long id = CurrentConditionId();
  if (!id) return;
  const QString name = LabeledEditName->text();
  ReportUniqueViolation(kConditionExists, store_.RenameCondition(id, name));
  LoadConditionList();
  SelectConditionRow(name);
}

void TFormNtfMailConfig::OnButtonDeleteConditionNameclick() {
  const long long id = CurrentConditionId();
  if (!id || !ctx_.prompter->Question(this, QStringLiteral("Do you really want to delete this "
                                                           "condition from list?")))
    return;
  // The row is taken before reloading, because LoadConditionList resets the selection to row 1.
  // Deleting row 3 of 3 reselects row 2. Deleting the only condition reselects the blank row 1.
  const int row = CurrentRow(StringGridList);
  store_.DeleteCondition(id);
  LoadConditionList();
  MakeListRowCurrent(std::min(row, LastRow(StringGridList)));
}

void TFormNtfMailConfig::OnButtonDeleteAllConditionNameClick() {
  if (!ctx_.prompter->Question(
          this, QStringLiteral("Do you really want to delete all conditions from list?")))
    return;
  store_.DeleteAllConditions();
  LoadConditionList();
}

// The sensor combo index addresses sensors_ directly, so it must lie inside that vector.
void TFormNtfMailConfig::OnButtonAddConditionClick() {
  const int device = ComboBoxSensor->currentIndex();
  const int kind = ComboBoxAlarm->currentIndex();
  if (device < 0 || kind < 0 || size_t(device) >= sensors_.size()) {
    ctx_.prompter->Error(this, kNotSelected);
    return;
  }
  const long long conditionId = CurrentConditionId();
  if (!conditionId) return;
  // The sensor name is read before the reload and used to reselect by column 0. If the sensor
  // appears in several rows, the first one is chosen.
  const QString name = ComboBoxSensor->currentText();
  ReportUniqueViolation(kEventExists,
                        store_.AddEvent(sensors_[size_t(device)].id, conditionId, kind));
  LoadConditionEvents(CurrentRow(StringGridList));
  SelectEventRow(name);
}

// The event id is checked before the selectors, so with no event no error box appears.
void TFormNtfMailConfig::OnButtonChangeConditionClick() {
  const long long eventId = CurrentEventId();
  if (!eventId) return;  // no event to change
  const int device = ComboBoxSensor->currentIndex();
  const int kind = ComboBoxAlarm->currentIndex();
  if (device < 0 || kind < 0 || size_t(device) >= sensors_.size()) {
    ctx_.prompter->Error(this, kNotSelected);
    return;
  }
  const QString name = ComboBoxSensor->currentText();
  ReportUniqueViolation(kEventExists,
                        store_.ChangeEvent(eventId, sensors_[size_t(device)].id, kind));
  LoadConditionEvents(CurrentRow(StringGridList));
  SelectEventRow(name);
}

void TFormNtfMailConfig::OnButtonDeleteConditionClick() {
  const long long eventId = CurrentEventId();
  if (!eventId || !ctx_.prompter->Question(this, QStringLiteral("Do you really want to delete "
                                                                "this device from list?")))
    return;
  // As with conditions, the row is taken before the reload and clamped to the rows that remain.
  const int row = CurrentRow(StringGridCondition);
  store_.DeleteEvent(eventId);
  LoadConditionEvents(CurrentRow(StringGridList));
  MakeEventRowCurrent(std::min(row, LastRow(StringGridCondition)));
}

// Only the current condition's events are deleted. The conditions list itself is not reloaded.
void TFormNtfMailConfig::OnButtonDeleteAllConditionClick() {
  const long long conditionId = CurrentConditionId();
  if (!conditionId || !ctx_.prompter->Question(this, QStringLiteral("Do you really want to "
                                                                    "delete all devices from "
                                                                    "list?")))
    return;
  store_.DeleteAllEvents(conditionId);
  LoadConditionEvents(CurrentRow(StringGridList));
}
