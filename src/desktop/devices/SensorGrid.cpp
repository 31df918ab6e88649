/*
 * Supplies the two-column property grid of the device dialog and its drop-down picker. SensorGrid
 * addresses rows from 1, maps them to the table's 0-based rows and creates every cell up front.
 * Its delegate records the last editor it opened, which lets CommitEditor store an unfinished
 * edit, and it keeps Enter from reaching the dialog. DropDownPicker is a hidden, editable combo
 * box that can refill its list at each drop-down without changing the text shown.
 */
#include "desktop/devices/SensorGrid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyledItemDelegate>

// Remembers the editor it opened last so that the grid can commit it on demand. Labels are
// painted as enabled even where they cannot be selected.
class EditorTrackingDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* e = QStyledItemDelegate::createEditor(parent, option, index);
    editor_ = e;
    return e;
  }

  void Commit() {
    QWidget* e = editor_;
    // The editor is forgotten before committing, so a second call does nothing.
    editor_ = nullptr;
    if (!e || !e->isVisible()) return;
    // commitData writes the editor's text into the cell, and closeEditor then removes the editor.
    emit commitData(e);
    emit closeEditor(e, QAbstractItemDelegate::NoHint);
  }

 protected:
  // Enter ends the edit of the cell and nothing more; it does not also press the dialog's
  // default button.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::KeyPress && object == editor_) {
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        Commit();
        // Returning true consumes the key, so it goes no further.
        return true;
      }
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // Label cells without flags would be painted greyed out; adding State_Enabled paints them as
    // normal text.
    if (index.column() == 0) option->state |= QStyle::State_Enabled;
  }

 private:
  // QPointer becomes null when the editor is destroyed. The field is mutable because createEditor
  // is const.
  mutable QPointer<QWidget> editor_;
};

SensorGrid::SensorGrid(int rows, QWidget* parent)
    : QTableWidget(rows, 2, parent), delegate_(new EditorTrackingDelegate(this)) {
  setItemDelegate(delegate_);
  setHorizontalHeaderLabels({QStringLiteral("Properties"), QStringLiteral("Value")});
  horizontalHeader()->setHighlightSections(false);
  verticalHeader()->hide();
  verticalHeader()->setMinimumSectionSize(18);
  verticalHeader()->setDefaultSectionSize(18);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // AnyKeyPressed starts an edit with the first key typed.
  setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                  QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
  // Every cell gets an item now, so its text and flags exist before any record or rule is applied.
  for (int r = 1; r <= rows; ++r)
    for (int c = 0; c < 2; ++c) Item(r, c);
}

QTableWidgetItem* SensorGrid::Item(int row, int col) {
  QTableWidgetItem* it = item(row - 1, col);
  if (!it) {
    it = new QTableWidgetItem;
    setItem(row - 1, col, it);
  }
  return it;
}

QString SensorGrid::Text(int row, int col) const {
  const QTableWidgetItem* it = item(row - 1, col);
  return it ? it->text() : QString();
}

void SensorGrid::SetText(int row, int col, const QString& text) {
  // Rows outside 1..rowCount are ignored; columns are not checked.
  if (row >= 1 && row <= rowCount()) Item(row, col)->setText(text);
}

void SensorGrid::SetSelectable(int row, int col, bool selectable) {
  if (row < 1 || row > rowCount()) return;
  const Qt::ItemFlags flags =
      selectable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable : Qt::NoItemFlags;
  QTableWidgetItem* it = Item(row, col);
  // An unchanged cell is not written, so it raises no item change.
  if (it->flags() != flags) it->setFlags(flags);
}

bool SensorGrid::IsSelectable(int row, int col) const {
  const QTableWidgetItem* it = item(row - 1, col);
  // A cell without an item counts as not selectable.
  return it && it->flags().testFlag(Qt::ItemIsSelectable);
}

void SensorGrid::CommitEditor() {
  delegate_->Commit();
}

DropDownPicker::DropDownPicker(const QStringList& items, QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // The combo box is editable so that a cell's text can be shown even when it is not in the list;
  // NoInsert keeps typed text out of the list.
  setInsertPolicy(QComboBox::NoInsert);
  addItems(items);
  hide();
}

void DropDownPicker::showPopup() {
  if (source_) {
    const QSignalBlocker block(this);  // refilling is no edit of the cell below
    // The text is kept and put back as edit text, with no entry selected, so refilling does not
    // change what the cell shows.
    const QString text = currentText();
    clear();
    addItems(source_());
    setCurrentIndex(-1);
    setEditText(text);
  }
  QComboBox::showPopup();
}
