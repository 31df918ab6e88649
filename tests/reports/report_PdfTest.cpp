// The PDF report read back with poppler's pdfinfo and pdftotext: A4 pages and the figures of
// the hand-worked night (report_NightDb.h) in its text.
#include <gtest/gtest.h>
#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>

#include "desktop/reports/ReportPdf.h"
#include "report_NightDb.h"

namespace {

// Runs a poppler tool on the file and gives its standard output.
QString Poppler(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(20000)) {
    p.kill();
    p.waitForFinished();
    return {};
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct ReportPdf : ReportNight {
  QTemporaryDir out;
  QString file = out.filePath("report.pdf");
  QString info, text;

  void Write(const reports::report::Report& rep) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(reportpdf::WriteReportPdf(rep, "Weekly report", &f), QString());
    f.close();
    info = Poppler("pdfinfo", {file});
    text = Poppler("pdftotext", {"-layout", file, "-"}).simplified();
  }
};

TEST_F(ReportPdf, A4PagesCarryTheFiguresOfTheHandTable) {
  Write(Load());
  EXPECT_TRUE(info.contains(
      QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")))
      << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+2\\n"))) << info.toStdString();
  for (const char* want :
       {"Weekly report", "Fridge A [°C]", "37 of 42 expected (88.1 %)", "Minimum 13.50 °C",
        "Maximum 33.00 °C", "Mean 21.87 °C", "Mean kinetic temperature 22.89 °C",
        "Time in alarm 63.0 min", "Alarm limits 15.00 to 30.00 °C", "Alarm limits 30.00 to 70.00 %",
        "2024-10-27 02:35:00 CEST 2024-10-27 02:05:00 CET 30.0 33.00",
        "2024-10-27 05:42:00 CET 2024-10-27 06:00:00 CET > 18.0 31.20", "Store RH [%]",
        "2 of 42 expected (4.8 %)", "Mean 46.00 %"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << "\n" << text.toStdString();
  EXPECT_EQ(text.count("Mean kinetic temperature"), 1);  // not for humidity
}

TEST_F(ReportPdf, ManyExcursionsRunOntoFurtherPages) {
  // 60 short high alarms of Fridge A after the period's night, one every 20 minutes.
  for (int i = 0; i < 60; ++i) {
    t.Log(a, At(1000 + 20 * i), 35.0 + i / 10.0, 4, 1);
    t.Log(a, At(1005 + 20 * i), 28.0, 6);
  }
  to = At(2300);
  Write(reports::report::LoadReport(*t.db, At(990), to, {a}, 600));
  EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+[2-9]\\n"))) << info.toStdString();
  EXPECT_TRUE(text.contains("Excursions 60"));
  EXPECT_TRUE(text.contains("5.0 40.90")) << text.toStdString();  // the last one, on a later page
}

TEST_F(ReportPdf, AMonthOfReadingsEveryThirtySeconds) {
  // October 2024 lasts 745 hours (the autumn change adds one): 89,400 saves, all present, a
  // slow swing from 4 to 8 °C with one warm reading of 15 °C.
  t.db->Exec("delete from measured_data;");
  const QDateTime start = storage::CombineLocal(QDate(2024, 10, 1), QTime(0, 0));
  const QDateTime end = storage::CombineLocal(QDate(2024, 11, 1), QTime(0, 0));
  {
    storage::Transaction tr(*t.db);
    int i = 0;
    for (QDateTime at = start; at < end; at = at.addSecs(30), ++i)
      t.Log(a, at, i == 50000 ? 15.0 : 6.0 + 2.0 * std::sin(i / 2880.0), 0);
    tr.Commit();
  }
  Write(reports::report::LoadReport(*t.db, start, end, {a}, 30));
  EXPECT_TRUE(text.contains("89400 of 89400 expected (100.0 %)")) << text.toStdString();
  EXPECT_TRUE(text.contains("Maximum 15.00 °C"));
  // The chart keeps a few points per column of the page, not 89,400.
  EXPECT_LT(QFileInfo(file).size(), 200 * 1024);
}

}  // namespace
