// Report > Period report on the hand-worked night (report_NightDb.h): the chosen devices and
// period go to a CSV or PDF file that is then opened; the regular periods of scheduled reports.
#include <gtest/gtest.h>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "desktop/reports/PeriodReport.h"
#include "report_NightDb.h"
#include "reports/ReportPeriod.h"
#include "reports/ReportSchedule.h"

namespace {

// Builds the dialog over the night database with both devices loaded. The period box, start and
// end are set before each test, so a test only ticks devices and picks a format.
struct PeriodDialog : ReportNight {
  SystemSettings settings;
  QTemporaryDir out;
  std::unique_ptr<TFormPeriodReport> dlg;

  void SetUp() override {
    ReportNight::SetUp();
    // Seconds between saves. The 42 expected readings in the CSV below come from seven real hours
    // at one save every 600 seconds (25200 / 600).
    settings.saveInterval = 600;
    t.ctx.settings = &settings;
    t.LoadDevices();
    dlg = std::make_unique<TFormPeriodReport>(t.ctx, nullptr);
    dlg->period()->setCurrentIndex(3);
    dlg->from()->setDateTime(from);
    dlg->to()->setDateTime(to);
  }
  // Clicks "Save report ..." with the file dialog answering name; the file written.
  QString SaveAs(const QString& name, int format) {
    // Index 1 writes CSV and index 0 writes PDF, as the file names the tests get back show.
    dlg->format()->setCurrentIndex(format);
    // The file dialog is replaced by a lambda that answers the given name inside the output
    // folder. It captures the fixture by reference, so the folder lives as long as the dialog uses
    // it.
    dlg->askFile = [&](QWidget*, const QString&) { return out.filePath(name); };
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
      if (b->text() == "Save report ...") b->click();
    // The prompter keeps every file opened during the test, so this is the newest one so far, not
    // just one opened by this call. It is empty only while nothing has been opened yet.
    return t.prompter.opened.empty() ? QString() : t.prompter.opened.back().toLocalFile();
  }
  // Sets every device whose list text starts with the given prefix. An empty prefix matches each
  // item, since any string starts with an empty one.
  void Tick(const QString& startOfName, bool on) {
    for (int i = 0; i < dlg->devices()->count(); ++i)
      if (dlg->devices()->item(i)->text().startsWith(startOfName))
        dlg->devices()->item(i)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
  }
};

TEST_F(PeriodDialog, WritesTheTickedDevicesAsCsvAndPdfAndOpensTheFile) {
  ASSERT_EQ(dlg->devices()->count(), 2);
  Tick("Store RH", false);
  // A bare name gets the .csv extension, while the PDF save below keeps a name that already ends
  // in .pdf unchanged.
  const QString csv = SaveAs("night", 1);
  ASSERT_EQ(csv, out.filePath("night.csv"));
  QFile f(csv);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QList<QByteArray> lines = f.readAll().split('\n');
  ASSERT_GE(lines.size(), 3);
  // 37 of 42 expected readings give 88.1 % completeness. 22.89 is the kinetic temperature and 3 is
  // the count of excursions.
  EXPECT_TRUE(
      lines[1].startsWith("Fridge A,°C,2024-10-27 00:00:00 CEST,2024-10-27 06:00:00 CET,37,"
                          "42,88.1,13.50,33.00,21.87,22.89,63.0,3"))
      << lines[1].toStdString();
  // A line holding only the carriage return is the blank line after the summary rows, so exactly
  // one device row came before it.
  EXPECT_EQ(lines[2], "\r") << "one device only";

  const QString pdf = SaveAs("night.pdf", 0);
  ASSERT_EQ(pdf, out.filePath("night.pdf"));
  QProcess p;
  // Needs pdftotext on the search path. Its text on standard output is searched for the ticked
  // device, the kinetic temperature with its unit and the absence of the unticked device.
  p.start("pdftotext", {pdf, "-"});
  ASSERT_TRUE(p.waitForFinished(20000));
  const QString text = QString::fromUtf8(p.readAllStandardOutput());
  EXPECT_TRUE(text.contains("Fridge A")) << text.toStdString();
  EXPECT_TRUE(text.contains("22.89 °C"));
  EXPECT_FALSE(text.contains("Store RH"));
  EXPECT_TRUE(t.prompter.asked.empty());
}

TEST_F(PeriodDialog, RefusesNoDevicesAndAnEmptyPeriodWithoutWriting) {
  // The first refusal has nothing ticked. The second ticks every device again, but the end equals
  // the start, which counts as an empty period.
  Tick("", false);
  EXPECT_EQ(SaveAs("none.csv", 1), QString());
  dlg->to()->setDateTime(from);
  Tick("", true);
  EXPECT_EQ(SaveAs("none.csv", 1), QString());
  ASSERT_EQ(t.prompter.asked.size(), 2u);
  EXPECT_EQ(t.prompter.asked[0].text, "Please tick at least one device.");
  EXPECT_EQ(t.prompter.asked[1].text, "The end of the period must come after its start.");
  // Both refusals only ask a question: no file is written and nothing is opened.
  EXPECT_FALSE(QFile::exists(out.filePath("none.csv")));
}

TEST_F(PeriodDialog, TheMailScheduleIsStoredAndShownAgain) {
  const auto click = [&] {
    for (QPushButton* b : dlg->findChildren<QPushButton*>())
      if (b->text() == "Save schedule") b->click();
  };
  dlg->recipients(1)->setText("qa@example.org; Boss <boss@example.org>");
  dlg->recipients(2)->setText("not an address");
  click();
  ASSERT_EQ(t.prompter.asked.size(), 1u);
  EXPECT_TRUE(t.prompter.asked[0].text.contains("not an address"));
  // One bad address stops the whole save, so even the valid list in the other field is not stored.
  EXPECT_TRUE(reports::report::ReportSchedule::Read(IniFile(t.ctx.iniPath)).weekly.isEmpty());

  dlg->recipients(2)->clear();
  Tick("Store RH", false);
  click();
  EXPECT_EQ(t.prompter.asked.size(), 1u);
  // With the bad field cleared and one device unticked, the valid list is stored and only the
  // still ticked device is kept for the schedule.
  const auto s = reports::report::ReportSchedule::Read(IniFile(t.ctx.iniPath));
  EXPECT_EQ(s.daily, "");
  EXPECT_EQ(s.weekly, "qa@example.org; Boss <boss@example.org>");
  EXPECT_EQ(s.devices, std::vector<long long>{a});

  // A new dialog shows the schedule with its devices ticked.
  TFormPeriodReport again(t.ctx, nullptr);
  // A fresh dialog reads the schedule back from the INI file and ticks exactly the scheduled
  // devices.
  EXPECT_EQ(again.recipients(1)->text(), s.weekly);
  ASSERT_EQ(again.devices()->count(), 2);
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(again.devices()->item(i)->checkState() == Qt::Checked,
              again.devices()->item(i)->text().startsWith("Fridge A"));
}

TEST(ReportPeriods, LastWholeDayWeekAndMonthAcrossTheAutumnChange) {
  using reports::report::Every;
  // The hour counts below hold only in the zone with the autumn clock change, which the night
  // fixture sets.
  ASSERT_TRUE(kZoneSet);
  // Each case gives when the report runs and the whole period it must cover. A run at or just
  // after midnight still reports the period that just ended. The day of the change lasts 25 hours,
  // its week 169 (7 × 24 + 1), the month with it 745 (31 × 24 + 1), and the month with the spring
  // change 743 (31 × 24 − 1).
  struct Case {
    Every every;
    QDateTime now;
    QDate from, to;
    int hours;
  } cases[] = {
      {Every::kDay,
       QDateTime(QDate(2024, 10, 28), QTime(10, 0)),
       {2024, 10, 27},
       {2024, 10, 28},
       25},
      {Every::kDay,
       QDateTime(QDate(2024, 10, 28), QTime(0, 0)),
       {2024, 10, 27},
       {2024, 10, 28},
       25},
      {Every::kWeek,
       QDateTime(QDate(2024, 10, 30), QTime(8, 0)),
       {2024, 10, 21},
       {2024, 10, 28},
       169},
      {Every::kWeek,
       QDateTime(QDate(2024, 10, 28), QTime(0, 5)),
       {2024, 10, 21},
       {2024, 10, 28},
       169},
      {Every::kMonth,
       QDateTime(QDate(2024, 11, 15), QTime(8, 0)),
       {2024, 10, 1},
       {2024, 11, 1},
       745},
      {Every::kMonth, QDateTime(QDate(2024, 4, 1), QTime(6, 0)), {2024, 3, 1}, {2024, 4, 1}, 743},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.toString().toStdString());
    const auto p = reports::report::LastWhole(c.every, c.now);
    EXPECT_EQ(p.from, QDateTime(c.from, QTime(0, 0)));
    EXPECT_EQ(p.to, QDateTime(c.to, QTime(0, 0)));
    // secsTo counts real seconds, so the extra or missing clock hour shows here even though from
    // and to both stay at local midnight.
    EXPECT_EQ(p.from.secsTo(p.to), c.hours * 3600);
  }
  // Each period kind survives a round trip through its text, while an unknown text yields no
  // value.
  for (Every e : {Every::kDay, Every::kWeek, Every::kMonth})
    EXPECT_EQ(reports::report::EveryFromText(reports::report::EveryText(e)), e);
  EXPECT_FALSE(reports::report::EveryFromText("hourly").has_value());
}

}  // namespace
