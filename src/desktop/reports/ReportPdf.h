#pragma once
// A report as a PDF: A4 portrait, one page (or more) per device with its figures, a chart of its
// periodic readings and the list of its excursions. Painted with QPdfWriter, which needs a
// QGuiApplication (fonts): the desktop program, or a test on the offscreen platform.
#include <QIODevice>
#include <QString>

#include "reports/ReportData.h"

namespace reportpdf {

// Writes the PDF to out (open for writing); an error text, empty on success.
QString WriteReportPdf(const reports::report::Report& report, const QString& title, QIODevice* out);

}  // namespace reportpdf
