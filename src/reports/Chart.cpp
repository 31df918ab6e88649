/*
 * Builds the chart as a top-level window; automatic redraw does nothing.
 */
#include "reports/Chart.h"

#include "shell/AppContext.h"

TChartForm::TChartForm(AppContext& ctx) : QWidget(nullptr, Qt::Window), ctx_(ctx) {
  setWindowTitle(QStringLiteral("Chart"));
}

void TChartForm::AutoRedraw(const QDateTime&) {}
