// The chart on paper and in a bitmap file.
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPrinter>
#include <QtCharts/QChart>

#include "desktop/reports/Chart.h"
#include "desktop/reports/ChartView.h"

namespace {

constexpr int kBitmapWidth = 900;
constexpr int kBitmapHeight = 600;

// Lays the chart out at the size of target, draws it there and puts it back as it was.
void RenderChartAt(QChart* chart, QPainter& painter, const QRectF& target,
                   const QSizeF& layoutSize) {
  const QRectF old = chart->geometry();
  chart->setGeometry(QRectF(old.topLeft(), layoutSize));
  chart->scene()->render(&painter, target, chart->geometry(), Qt::IgnoreAspectRatio);
  chart->setGeometry(old);
}

}  // namespace

bool TChartForm::SaveBitmap(const QString& path) {
  QImage image(kBitmapWidth, kBitmapHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    RenderChartAt(chart_, painter, QRectF(0, 0, kBitmapWidth, kBitmapHeight),
                  QSizeF(kBitmapWidth, kBitmapHeight));
  }
  return image.save(path, "BMP");
}

void TChartForm::PrintTo(QPrinter& printer) {
  const QPageLayout::Orientation before = printer.pageLayout().orientation();
  printer.setPageOrientation(QPageLayout::Landscape);
  {
    QPainter painter;
    if (painter.begin(&printer)) {
      const QRect page = printer.pageLayout().paintRectPixels(printer.resolution());
      const int r = page.width(), b = page.height();
      const QRectF target(r * 5 / 100, b * 10 / 100, (r - r * 5 / 100) - r * 5 / 100,
                          (b - b * 10 / 100) - b * 10 / 100);
      // Laid out at screen size and scaled onto the page, so fonts keep their proportions.
      const QSizeF screen = chart_->geometry().size();
      const double scale = target.width() / std::max(1.0, screen.width());
      RenderChartAt(chart_, painter, target, QSizeF(screen.width(), target.height() / scale));
      painter.end();
    }
  }
  printer.setPageOrientation(before);
}
