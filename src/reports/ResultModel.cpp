/*
 * Presents a ResultTable to Qt views as a flat grid of seven columns, reading cell and header
 * texts from the table only when asked, while TakeRows swaps a new result in between a model
 * reset's begin and end.
 */
#include "reports/ResultModel.h"

#include "reports/History.h"

namespace reports {

int ResultModel::rowCount(const QModelIndex& parent) const {
  // Valid parents have no children, and an empty result still reports one row.
  return parent.isValid() ? 0 : table_.ShownRows();
}

int ResultModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kResultColumns;
}

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) return {};
  return table_.CellText(index.row(), index.column());
}

QVariant ResultModel::headerData(int section, Qt::Orientation o, int role) const {
  if (role != Qt::DisplayRole) return {};
  if (o == Qt::Vertical) return section + 1;
  const QStringList& h = history::ResultHeaders();
  return section >= 0 && section < h.size() ? QVariant(h[section]) : QVariant();
}

void ResultModel::TakeRows(ResultTable& t) {
  beginResetModel();
  table_.Clear();
  // Clearing first means t gets empty vectors back from the swap.
  table_.Swap(t);
  endResetModel();
}

}  // namespace reports
