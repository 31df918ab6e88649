// climora-report-pdf: the PDF of a period report, for climorad, which links no GUI library.
// It reads the request from its arguments (reports/ReportRequest.h), paints the report with the
// desktop program's PDF code on the offscreen platform and writes it to the file asked for.
// Exit 0 on success, 2 for a wrong command line, 1 when the report cannot be made (a line on
// standard error says why). It only reads the database.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>

#include "desktop/reports/ReportPdf.h"
#include "reports/ReportData.h"
#include "reports/ReportRequest.h"
#include "storage/Database.h"

namespace {

int Fail(int code, const QString& why) {
  std::fprintf(stderr, "%s\n", qPrintable(why));
  return code;
}

int Write(const reports::report::ReportRequest& r) {
  if (!QFileInfo(r.dbPath).isFile())
    return Fail(1, QStringLiteral("the database %1 does not exist").arg(r.dbPath));
  reports::report::Report report;
  try {
    storage::Connection db(QStringLiteral("ReportPdf"), r.dbPath);
    report = reports::report::LoadReport(db, r.from, r.to, r.devices, r.saveIntervalSeconds);
  } catch (const storage::DbError& e) {
    return Fail(1, QStringLiteral("the report cannot be read: ") + e.message());
  }
  QFile out(r.outPath);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return Fail(1, QStringLiteral("%1: %2").arg(r.outPath, out.errorString()));
  const QString title = r.title.isEmpty() ? QStringLiteral("Climora report") : r.title;
  const QString error = reportpdf::WriteReportPdf(report, title, &out);
  if (!error.isEmpty()) {
    out.remove();
    return Fail(1, error);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");  // no display: fonts and painting only
  QGuiApplication app(argc, argv);
  QString why;
  const auto request = reports::report::ReportRequest::FromArguments(app.arguments().mid(1), &why);
  if (!request) return Fail(2, QStringLiteral("climora-report-pdf: ") + why);
  return Write(*request);
}
