#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QTableView>
#include <QTableWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <QToolButton>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>

#include "query_TestDb.h"
#include "desktop/reports/Chart.h"
#include "desktop/reports/Query.h"
#include "reports/ResultModel.h"

namespace {

struct QueryWindow : ::testing::Test {
  TestDb t;
  std::unique_ptr<TFormQuery> form;

  void Create() {
    t.LoadDevices();
    form = std::make_unique<TFormQuery>(t.ctx);
    form->show();
  }
  void Click(int row, int col) { form->StringGridAdr->setCurrentCell(row - 1, col); }
  long long Selected(const QString& name) {
    storage::Statement q(*t.db, "select selected from sensor where name = :Pname");
    q.BindText("Pname", name);
    return q.Next() ? q.Int(0) : -1;
  }
  void Range(const QDateTime& from, const QDateTime& to) {
    form->StartDate->setDate(from.date());
    form->StartTime->setTime(from.time());
    form->EndDate->setDate(to.date());
    form->EndTime->setTime(to.time());
  }
};

TEST_F(QueryWindow, EmptyDeviceListShowsOneRowWithoutTicks) {
  Create();
  ASSERT_EQ(form->StringGridAdr->rowCount(), 1);
  const QTableWidgetItem* tick = form->StringGridAdr->item(0, 0);
  EXPECT_TRUE(!tick || !tick->data(Qt::CheckStateRole).isValid());
  Click(1, 1);
  Click(1, 0);
  EXPECT_FALSE(form->ToolButtonGraph->isEnabled());
  EXPECT_EQ(form->StartTime->time(), QTime(1, 0));
  EXPECT_EQ(form->EndDate->date(), QDate::currentDate());
}

TEST_F(QueryWindow, TickingFollowsTheSelectedCellAndDrivesTheGraphButton) {
  for (const char* n : {"A", "B", "C"}) t.AddDevice(n);
  Create();
  ASSERT_EQ(form->StringGridAdr->rowCount(), 3);
  EXPECT_EQ(form->StringGridAdr->item(0, 1)->text(), "10.0.0.7");
  EXPECT_EQ(form->StringGridAdr->item(0, 2)->text(), "4 + 1");
  EXPECT_EQ(form->StringGridAdr->item(0, 3)->text(), "A");
  EXPECT_FALSE(form->ToolButtonGraph->isEnabled());

  Click(1, 0);  // tick A
  EXPECT_EQ(Selected("A"), 1);
  EXPECT_EQ(form->StringGridAdr->item(0, 0)->data(Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_TRUE(form->ToolButtonGraph->isEnabled());
  Click(1, 0);  // already the selected cell: no second toggle
  EXPECT_EQ(Selected("A"), 1);
  Click(2, 0);
  EXPECT_TRUE(form->ToolButtonGraph->isEnabled());
  Click(3, 0);  // three ticks
  EXPECT_FALSE(form->ToolButtonGraph->isEnabled());
  Click(3, 1);
  Click(3, 0);  // untick C
  EXPECT_EQ(Selected("C"), 0);
  EXPECT_TRUE(form->ToolButtonGraph->isEnabled());

  form->hide();
  form->show();  // ticks stay where they were
  EXPECT_EQ(form->StringGridAdr->item(1, 0)->data(Qt::CheckStateRole).toInt(), Qt::Checked);
}

TEST_F(QueryWindow, EmptyAllRecordsAsksButOtherTypesDoNot) {
  t.AddDevice("A");
  Create();
  EXPECT_FALSE(form->ToolButtonExport->isEnabled());
  form->OnToolButtonDisplayClick();
  ASSERT_EQ(t.prompter.asked.size(), 1u);
  EXPECT_EQ(t.prompter.asked[0].caption, "Question");
  EXPECT_EQ(t.prompter.asked[0].text, "No record, check parameters and selected devices !!!");
  EXPECT_TRUE(form->ToolButtonExport->isEnabled());
  EXPECT_EQ(form->StringGridDat->model()->rowCount(), 1);

  for (int type : {1, 2}) {
    form->BoxType->setCurrentIndex(type);
    form->OnToolButtonDisplayClick();
  }
  EXPECT_EQ(t.prompter.asked.size(), 1u);
  EXPECT_TRUE(form->LabelXlsx->text().isEmpty());
  EXPECT_FALSE(form->ProgressBarXlsx->isVisible());
}

TEST_F(QueryWindow, QueryFillsTheGridAndExportOpensTheWorkbook) {
  const long long a = t.AddDevice("A");
  for (int i = 0; i < 50; ++i) t.Log(a, At(2024, 5, 10, 8, i), 20 + i * 0.1, i % 3);
  Create();
  Click(1, 0);
  Range(At(2024, 5, 10, 8, 10), At(2024, 5, 10, 8, 19));
  form->OnToolButtonDisplayClick();
  const QAbstractItemModel* m = form->StringGridDat->model();
  ASSERT_EQ(m->rowCount(), 10);
  EXPECT_EQ(m->headerData(6, Qt::Horizontal).toString(), "Device Status");
  EXPECT_EQ(m->index(0, 3).data().toString(), "A");
  EXPECT_TRUE(t.prompter.asked.empty());

  const QString file = t.dir.filePath("out.xlsx");
  form->askExportFile = [&](QWidget*) { return file; };
  form->OnToolButtonExportClick();
  EXPECT_TRUE(QFile::exists(file));
  ASSERT_EQ(t.prompter.opened.size(), 1u);
  EXPECT_EQ(t.prompter.opened[0], QUrl::fromLocalFile(file));

  // A file that cannot be written is not opened; the window comes back.
  form->writeErrorWaitMs = 0;
  const QString bad = t.dir.filePath("missing/folder/out.xlsx");
  form->askExportFile = [&](QWidget*) { return bad; };
  form->OnToolButtonExportClick();
  EXPECT_FALSE(QFile::exists(bad));
  EXPECT_EQ(t.prompter.opened.size(), 1u);
  EXPECT_TRUE(form->LabelXlsx->text().isEmpty());

  // A cancelled dialog does nothing.
  form->askExportFile = [](QWidget*) { return QString(); };
  form->OnToolButtonExportClick();
  EXPECT_EQ(t.prompter.opened.size(), 1u);
}

TEST_F(QueryWindow, GraphHandsRangeAndTickedDevicesToTheChart) {
  const long long a = t.AddDevice("A");
  const long long b = t.AddDevice("B");
  t.AddDevice("C");
  t.Log(a, At(2024, 5, 10, 9), 21, 0);
  t.Log(a, At(2024, 5, 10, 9, 5), 21.5, 0);
  t.Log(b, At(2024, 5, 10, 9, 2), 22, 0);
  Create();
  TChartForm chart(t.ctx);
  t.ctx.chart = &chart;
  chart.SetSameTime(false);
  Click(1, 0);
  Click(3, 0);
  Range(At(2024, 5, 10, 1), At(2024, 5, 10, 23));
  ASSERT_TRUE(form->ToolButtonGraph->isEnabled());
  form->OnToolButtonGraphClick();
  EXPECT_TRUE(chart.isVisible());
  EXPECT_EQ(chart.Device1(), 1);
  EXPECT_EQ(chart.Device2(), 3);  // the second tick becomes device 2
  EXPECT_TRUE(chart.CheckBoxSameTime->isChecked());
  EXPECT_EQ(chart.StartTimePicker->time(), QTime(1, 0));
  EXPECT_EQ(chart.EndDatePicker->date(), QDate(2024, 5, 10));
  EXPECT_EQ(chart.Series(TChartForm::kValues1)->count(), 2);
  EXPECT_TRUE(chart.Series(TChartForm::kValues2)->isVisible());
  // The records of a few minutes fill the time axis, not the range from 01:00 to 23:00.
  EXPECT_EQ(chart.AxisBottom()->min(), At(2024, 5, 10, 9));
  EXPECT_EQ(chart.AxisBottom()->max(), At(2024, 5, 10, 9, 5));
  t.ctx.chart = nullptr;
}

// Until the operator sets the end, a query ends when it runs, not when the window opened; an end
// the operator set stays for every query until the window is shown again.
TEST_F(QueryWindow, TheEndFollowsThePresentUntilTheOperatorSetsIt) {
  const long long a = t.AddDevice("A");
  Create();
  Click(1, 0);
  const QDateTime now = QDateTime::currentDateTime();
  form->StartDate->setDate(now.addSecs(-3600).date());
  form->StartTime->setTime(now.addSecs(-3600).time());
  {
    // As if the window had been opened two minutes ago.
    const QSignalBlocker date(form->EndDate), time(form->EndTime);
    form->EndDate->setDate(now.addSecs(-120).date());
    form->EndTime->setTime(now.addSecs(-120).time());
  }
  t.Log(a, now.addSecs(-10), 21, 0);  // stored after the window opened
  form->OnToolButtonDisplayClick();
  EXPECT_EQ(form->Results().Table().RecordCount(), 1);
  const QDateTime end(form->EndDate->date(), form->EndTime->time());
  EXPECT_GE(end, now.addSecs(-1));

  // The operator's own end stays.
  const QDateTime chosen = now.addSecs(-30);
  form->EndDate->setDate(chosen.date());
  form->EndTime->setTime(chosen.time());
  t.Log(a, now.addSecs(-20), 22, 0);
  form->OnToolButtonDisplayClick();
  EXPECT_EQ(form->Results().Table().RecordCount(), 0);
  EXPECT_EQ(form->EndTime->time().toString(), chosen.time().toString());

  form->hide();
  form->show();  // shown again: the end follows the present once more
  form->StartDate->setDate(now.addSecs(-3600).date());
  form->StartTime->setTime(now.addSecs(-3600).time());
  form->OnToolButtonDisplayClick();
  EXPECT_EQ(form->Results().Table().RecordCount(), 2);
}

// Each column of both grids and each toolbar caption shows its texts whole at the window's
// first size: long device names, a serial port, every record time and the longest status.
TEST_F(QueryWindow, TextsFitAtTheFirstSize) {
  const long long a = t.AddDevice("Room temperature (float)");
  const long long b = t.AddDevice("Absolute humidity in the cellar", "g/m³", true);
  t.Log(a, At(2024, 12, 28, 22, 58, 58), 21.5, 0);
  t.Log(b, At(2024, 12, 28, 22, 59), -104, -104);
  t.Log(b, At(2024, 12, 28, 23), 8.25, 2);
  Create();
  Click(1, 0);
  Click(2, 0);
  Range(At(2024, 12, 28), At(2024, 12, 29));

  auto fits = [](QTableView* g, int col) {
    SCOPED_TRACE(g->objectName().toStdString() + " column " + std::to_string(col));
    const QHeaderView* h = g->horizontalHeader();
    EXPECT_GE(h->sectionSize(col), h->sectionSizeHint(col));
    EXPECT_GE(h->sectionSize(col), static_cast<QAbstractItemView*>(g)->sizeHintForColumn(col));
  };
  for (int c = 1; c < 4; ++c) fits(form->StringGridAdr, c);
  // All records, then the communication errors with the longest status text.
  for (const auto& [type, records] : {std::pair{0, 2}, std::pair{2, 1}}) {
    form->BoxType->setCurrentIndex(type);
    form->OnToolButtonDisplayClick();
    ASSERT_EQ(form->Results().Table().RecordCount(), records);
    for (int c = 0; c < 7; ++c) fits(form->StringGridDat, c);
  }
  // The device list shows its columns side by side without scrolling.
  EXPECT_LE(form->StringGridAdr->horizontalHeader()->length(),
            form->StringGridAdr->viewport()->width());
  for (QToolButton* tb : {form->ToolButtonDisplay, form->ToolButtonExport, form->ToolButtonGraph,
                          form->ToolButtonClose}) {
    SCOPED_TRACE(tb->text().toStdString());
    EXPECT_GE(tb->width(), tb->sizeHint().width());
    EXPECT_GE(tb->height(), tb->sizeHint().height());
    EXPECT_LE(tb->geometry().bottom(), form->ToolBar1->contentsRect().bottom());
  }
}

}  // namespace

// The range is reset when the program shows the window, not when the user restores it.
TEST_F(QueryWindow, RestoringAMinimisedWindowKeepsTheChosenRange) {
  Create();
  const QDateTime from(QDate(2024, 1, 2), QTime(3, 4)), to(QDate(2024, 1, 5), QTime(6, 7));
  Range(from, to);
  form->setWindowState(Qt::WindowMinimized);
  QCoreApplication::processEvents();
  form->setWindowState(Qt::WindowNoState);
  QCoreApplication::processEvents();
  EXPECT_EQ(form->StartDate->date(), from.date());
  EXPECT_EQ(form->EndDate->date(), to.date());
  form->hide();
  form->show();  // shown again by the program: today's range
  EXPECT_EQ(form->EndDate->date(), QDate::currentDate());
}
