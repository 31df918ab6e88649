#pragma once
// The result grid's model: shows a result table, making each cell's text only when the view
// draws it.
#include <QAbstractTableModel>

#include "reports/ResultTable.h"

namespace reports {

class ResultModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation o, int role = Qt::DisplayRole) const override;

  // Takes the rows of t (t is left empty) and shows them.
  void TakeRows(ResultTable& t);
  const ResultTable& Table() const { return table_; }

 private:
  ResultTable table_;
};

}  // namespace reports
