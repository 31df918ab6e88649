#include "desktop/shell/WidgetFit.h"

#include <QDateTime>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <QTableView>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace widgetfit {

int CellWidth(const QAbstractItemView* view, const QString& text) {
  // The item delegate keeps this margin on each side of the text.
  const int margin = view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
  const auto* table = qobject_cast<const QTableView*>(view);
  const int gridLine = table && table->showGrid() ? 1 : 0;
  // Text is laid out in fractions of a pixel and takes the next whole pixel.
  const int width = int(std::ceil(QFontMetricsF(view->font()).horizontalAdvance(text)));
  return width + 2 * margin + gridLine;
}

void FitColumn(QTableView* view, int col, const QStringList& texts) {
  QHeaderView* header = view->horizontalHeader();
  int width = std::max(header->sectionSize(col), header->sectionSizeHint(col));
  // QTableView keeps its override protected; the base class offers it.
  width = std::max(width, static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(col));
  for (const QString& t : texts) width = std::max(width, CellWidth(view, t));
  header->resizeSection(col, width);
}

QStringList WidestDateTimes(QString (*text)(const QDateTime&)) {
  QStringList texts;
  for (int month = 1; month <= 12; ++month)
    for (int hour : {10, 22}) texts << text(QDateTime(QDate(2000, month, 28), QTime(hour, 58, 58)));
  return texts;
}

void FitToolButton(QToolButton* button, int minWidth) {
  const QSize hint = button->sizeHint();
  button->setFixedSize(std::max(minWidth, hint.width()), hint.height());
}

void PlaceOver(QWidget* window, const QWidget* anchor) {
  const QWidget* over = anchor ? anchor->window() : nullptr;
  QScreen* screen = over ? over->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QRect on = over ? over->frameGeometry() : area;
  // The frame's size: the window manager's border and title bar are part of what must fit.
  const QSize size = window->frameGeometry().size().expandedTo(window->size());
  QPoint at(on.left() + (on.width() - size.width()) / 2,
            on.top() + (on.height() - size.height()) / 2);
  at.setX(std::max(area.left(), std::min(at.x(), area.left() + area.width() - size.width())));
  at.setY(std::max(area.top(), std::min(at.y(), area.top() + area.height() - size.height())));
  window->move(at);
}

}  // namespace widgetfit
