#pragma once
// The chart's view: a rubber band zooms in, the right mouse button undoes every zoom.
#include <QtCharts/QChartView>

class ChartView : public QChartView {
  Q_OBJECT
 public:
  explicit ChartView(QChart* chart, QWidget* parent = nullptr);
  // Back to the unzoomed ranges; announces it with undoZoom.
  void UndoZoom();

 signals:
  void undoZoom();

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
};
