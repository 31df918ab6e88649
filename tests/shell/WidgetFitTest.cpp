// Sizing to texts and placing windows on the screen (offscreen platform, its one screen).
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTableWidget>
#include <QWidget>

#include "desktop/shell/WidgetFit.h"

namespace {

QRect Area() {
  return QGuiApplication::primaryScreen()->availableGeometry();
}

TEST(WidgetFit, CellWidthIsWhatTheViewNeedsForTheText) {
  QTableWidget t(3, 1);
  const QStringList texts = {"a", "Periodic entry -> Sensor communication error", "28 Dec 2026"};
  for (int r = 0; r < 3; ++r) t.setItem(r, 0, new QTableWidgetItem(texts[r]));
  int widest = 0;
  for (const QString& s : texts) widest = std::max(widest, widgetfit::CellWidth(&t, s));
  EXPECT_EQ(widest, static_cast<QAbstractItemView&>(t).sizeHintForColumn(0));

  // A column grows to its rows and to texts it will show later, and never shrinks.
  t.setColumnWidth(0, 10);
  widgetfit::FitColumn(&t, 0, {"a longer text than any row holds now, by far"});
  const int fitted = t.columnWidth(0);
  EXPECT_GE(fitted, widgetfit::CellWidth(&t, "a longer text than any row holds now, by far"));
  widgetfit::FitColumn(&t, 0);
  EXPECT_EQ(t.columnWidth(0), fitted);
}

// A window opens centred on the one it was opened from, and whole on the screen wherever that
// one stands; one larger than the screen starts at its top left corner.
TEST(WidgetFit, PlaceOverCentresOnTheAnchorWithinTheScreen) {
  const QRect a = Area();
  struct Case {
    const char* what;
    QRect anchor;  // empty: no anchor
    QSize window;
    QPoint at;
  } cases[] = {
      {"centred on the anchor",
       {a.left() + 100, a.top() + 100, 400, 300},
       {200, 100},
       {a.left() + 200, a.top() + 200}},
      {"anchor at the left edge, wider window",
       {a.left(), a.top() + 100, 200, 300},
       {400, 100},
       {a.left(), a.top() + 200}},
      {"anchor at the bottom right",
       {a.right() - 99, a.bottom() - 99, 100, 100},
       {300, 200},
       {a.right() + 1 - 300, a.bottom() + 1 - 200}},
      {"no anchor: the screen's centre",
       {},
       {200, 100},
       {a.left() + (a.width() - 200) / 2, a.top() + (a.height() - 100) / 2}},
      {"larger than the screen",
       {a.left() + 10, a.top() + 10, 100, 100},
       {a.width() + 300, a.height() + 50},
       a.topLeft()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QWidget anchor;
    if (!c.anchor.isEmpty()) {
      anchor.setGeometry(c.anchor);
      anchor.show();
    }
    QWidget window;
    window.resize(c.window);
    widgetfit::PlaceOver(&window, c.anchor.isEmpty() ? nullptr : &anchor);
    EXPECT_EQ(window.pos(), c.at);
  }
}

}  // namespace
