/*
 * Wraps the chart view so a right-button release resets any zoom and always emits undoZoom, while
 * other releases keep the base view's rubber-band zoom.
 */
#include "desktop/reports/ChartView.h"

#include <QMouseEvent>

ChartView::ChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) {
  setRubberBand(QChartView::RectangleRubberBand);
  setRenderHint(QPainter::Antialiasing);
}

void ChartView::UndoZoom() {
  if (chart()->isZoomed()) chart()->zoomReset();
  emit undoZoom();
}

void ChartView::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::RightButton) {
    UndoZoom();
    e->accept();
    return;
  }
  QChartView::mouseReleaseEvent(e);
}
