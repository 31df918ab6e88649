#pragma once
// Sizing to content and placing windows, shared by every window: a column is as wide as its
// widest text, a toolbar button as large as its caption, a dialog opens whole on the screen.
#include <QStringList>

class QDateTime;

class QAbstractItemView;
class QTableView;
class QToolButton;
class QWidget;

namespace widgetfit {

// The column width that shows text whole in a cell of the view (item margins and grid line).
int CellWidth(const QAbstractItemView* view, const QString& text);

// Widens column col of the view to its header, its shown rows (as far as the view samples them)
// and each of texts; never narrows it.
void FitColumn(QTableView* view, int col, const QStringList& texts = {});

// Date-time texts at their widest, made by text: every month, a day and an hour of two digits,
// in the morning and the afternoon (for a 12-hour clock).
QStringList WidestDateTimes(QString (*text)(const QDateTime&));

// A toolbar button sized to its icon and caption, never smaller than minWidth.
void FitToolButton(QToolButton* button, int minWidth);

// Moves a top-level window so that it is centred on anchor's window (on the screen's centre
// without anchor) and lies whole inside that screen's available area, as far as it fits.
void PlaceOver(QWidget* window, const QWidget* anchor);

}  // namespace widgetfit
