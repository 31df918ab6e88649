#pragma once
// Widgets of the device dialog: a two-column property grid addressed by 1-based rows (row 0 is
// the header) and a drop-down picker whose list can be refilled at every drop-down.
#include <QComboBox>
#include <QTableWidget>
#include <functional>

class EditorTrackingDelegate;

class SensorGrid : public QTableWidget {
  Q_OBJECT
 public:
  // rows counts the data rows; the header row "Properties", "Value" comes on top.
  SensorGrid(int rows, QWidget* parent);

  QString Text(int row, int col) const;
  void SetText(int row, int col, const QString& text);
  // Allows or refuses selecting (and so editing) one cell; a refused value cell is greyed.
  void SetSelectable(int row, int col, bool selectable);
  bool IsSelectable(int row, int col) const;
  // Stores what an open cell editor holds and closes it, so that OK never loses a typed value.
  void CommitEditor();

 private:
  QTableWidgetItem* Item(int row, int col);
  EditorTrackingDelegate* delegate_;
};

class DropDownPicker : public QComboBox {
  Q_OBJECT
 public:
  explicit DropDownPicker(const QStringList& items, QWidget* parent);
  // When set, the list is replaced with source() every time it drops down; the text stays.
  void SetListSource(std::function<QStringList()> source) { source_ = std::move(source); }
  void showPopup() override;

 private:
  std::function<QStringList()> source_;
};
