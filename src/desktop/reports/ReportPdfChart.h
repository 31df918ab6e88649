#pragma once
// The chart of one device in a PDF report: its periodic readings over the period, broken where
// saves are missing, with the excursions shaded.
#include <QPainter>
#include <QRectF>

#include "reports/ReportData.h"

namespace reportpdf {

void DrawChart(QPainter& p, const QRectF& area, const reports::report::DeviceSummary& d,
               const reports::report::Report& r);

}  // namespace reportpdf
