#pragma once
// The chart window.
#include <QDateTime>
#include <QWidget>

struct AppContext;

class TChartForm : public QWidget {
  Q_OBJECT
 public:
  explicit TChartForm(AppContext& ctx);
  // Redraws after a periodic save when automatic redraw is on.
  void AutoRedraw(const QDateTime& saveTime);

 private:
  AppContext& ctx_;
};
