/*
 * Checks what ExportRows writes by saving a workbook into a temporary folder and reading it back
 * through a Python script that uses openpyxl and prints the sheets, rows, column widths and cell
 * styles as JSON. Rows builds a small table with two devices, and each test compares the JSON
 * against the table's own cell texts or against fixed layout values. The layout checked is one
 * blank row, three head rows, a title row, then data.
 */
#include <gtest/gtest.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "reports/History.h"
#include "reports/ResultTable.h"
#include "reports/XlsxExport.h"

using namespace reports;

namespace {

// Reads the workbook back with openpyxl (Debian's package, so the system interpreter first).
QJsonObject ReadBack(const QString& file) {
  // Runs the reader script on the file and waits up to 60 seconds. On timeout or a nonzero exit it
  // records a non-fatal failure with the script's stderr and returns an empty object. The lookups
  // that follow then find empty arrays, so the size assertions stop the test.
  QProcess p;
  // Prefers the system interpreter when it exists and otherwise lets the PATH lookup choose one.
  const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                             ? QStringLiteral("/usr/bin/python3")
                             : QStringLiteral("python3");
  p.start(python, {QStringLiteral(CLIMORA_SOURCE_DIR "/tests/reports/export_read.py"), file});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) {
    ADD_FAILURE() << p.readAllStandardError().toStdString();
    return {};
  }
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

// Two devices, then n rows spaced 30 s apart from 08:00. The value rises by 0.25 per row, the
// status cycles 0, 1, 2 and the device alternates between 0 and 1. For example, i = 3 gives
// 08:01:30, value 20.75, status 0 and device 1.
ResultTable Rows(int n) {
  ResultTable t;
  // The name holds <, > and &, and the unit holds a non-ASCII sign. The read-back cells must still
  // equal CellText, so these characters have to come through unchanged.
  t.AddDevice({"10.0.0.7", "4 + 1", "Room <1> & hall", "°C", "0.0"});
  t.AddDevice({"COM3", "2 + 7", "Cellar", "%RH", "0.00"});
  for (int i = 0; i < n; ++i) {
    ResultRow r;
    ParseStoredTime("2024-05-10 08:00:00.000", r.time);
    r.time.msOfDay += i * 30000;
    r.value = 20 + i * 0.25;
    r.status = i % 3;
    r.device = i % 2;
    t.AddRow(r);
  }
  return t;
}

// Title, range start and range end, which appear in rows 2 and 3 of every sheet.
const WorkbookHead kHead{"Communication errors", "10.05.2024", "11.05.2024 08:00:00"};

// Each test gets a fresh temporary folder, and the report file lives inside it.
struct Workbook : ::testing::Test {
  QTemporaryDir dir;
  QString file = dir.filePath("report.xlsx");
};

// Four data rows give 9 rows: a blank row 0, head rows 1 to 3, the column titles in row 4, then
// data from row 5. Freezing at A6 keeps those five rows in view.
TEST_F(Workbook, HeadFormatsWidthsAndFrozenRows) {
  const ResultTable rows = Rows(4);
  ASSERT_EQ(ExportRows(file, kHead, rows), ExportOutcome::kSaved);
  const QJsonObject book = ReadBack(file);
  const QJsonArray sheets = book["sheets"].toArray();
  ASSERT_EQ(sheets.size(), 1);
  const QJsonObject s = sheets[0].toObject();
  EXPECT_EQ(s["name"].toString(), "ReportSheet 0");
  EXPECT_EQ(s["freeze"].toString(), "A6");
  const QJsonArray r = s["rows"].toArray();
  ASSERT_EQ(r.size(), 9);
  EXPECT_TRUE(r[0].toArray()[0].isNull());
  EXPECT_EQ(r[1].toArray()[0].toString(), "History Records ");
  EXPECT_EQ(r[2].toArray()[0].toString(), "Communication errors");
  EXPECT_EQ(r[3].toArray()[0].toString(), "Time range: 10.05.2024 to 11.05.2024 08:00:00");
  const QStringList titles{"Date and Time", "Net ID", "ID + Reg",     "Device Name",
                           "Value",         "Unit",   "Device Status"};
  for (int c = 0; c < 7; ++c) EXPECT_EQ(r[4].toArray()[c].toString(), titles[c]);
  for (int row = 0; row < 4; ++row)
    for (int c = 0; c < 7; ++c)
      EXPECT_EQ(r[5 + row].toArray()[c].toString(), rows.CellText(row, c)) << row << "," << c;

  // Expected column widths in characters, before the font padding that the read-back values
  // include.
  const double widths[7] = {14, 11, 8, 17, 6, 5, 28};
  const QJsonArray w = s["widths"].toArray();
  // The file stores character widths with the font's padding (under one character).
  for (int c = 0; c < 7; ++c) EXPECT_NEAR(w[c].toDouble(), widths[c] + 0.71, 0.3) << c;

  const QJsonObject title = s["title"].toObject(), sub = s["subtitle"].toObject();
  const QJsonObject head = s["header"].toObject(), data = s["data"].toObject();
  EXPECT_EQ(title["font"].toString(), "Arial");
  EXPECT_EQ(title["size"].toDouble(), 16);
  EXPECT_EQ(sub["size"].toDouble(), 10);
  EXPECT_EQ(head["size"].toDouble(), 8);
  EXPECT_TRUE(head["bold"].toBool());
  EXPECT_EQ(head["align"].toString(), "center");
  EXPECT_EQ(head["fill"].toString(), "solid");
  EXPECT_EQ(head["colour"].toString(), "FFFFCC99");
  EXPECT_EQ(head["borders"].toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
  EXPECT_EQ(data["font"].toString(), "Arial");
  EXPECT_EQ(data["size"].toDouble(), 8);
  EXPECT_FALSE(data["bold"].toBool());
  EXPECT_TRUE(data["fill"].isNull());
  EXPECT_EQ(data["borders"].toArray(), (QJsonArray{"thin", "thin", "thin", "thin"}));
  // Compared with the number format that openpyxl names as builtin 5, as the script reports it,
  // not with a literal string.
  EXPECT_EQ(data["numfmt"].toString(), book["builtin5"].toString());
  EXPECT_EQ(data["type"].toString(), "s");  // the value column holds text
}

// perSheet rows go on each sheet and the remainder goes on a last, shorter sheet. For example, 7
// rows at 3 per sheet give 3, 3 and 1. Sheet names count up from 0, and each sheet repeats the
// full head. The counter g follows the table row across sheets, so every row must appear once and
// in order.
TEST_F(Workbook, OneSheetPerBlockOfRowsEachWithItsHead) {
  struct Case {
    int rows, perSheet;
    std::vector<int> dataRows;
  } cases[] = {{7, 3, {3, 3, 1}}, {6, 3, {3, 3}}, {4, 3, {3, 1}}};
  for (const Case& c : cases) {
    const ResultTable rows = Rows(c.rows);
    ASSERT_EQ(ExportRows(file, kHead, rows, {}, c.perSheet), ExportOutcome::kSaved);
    const QJsonArray sheets = ReadBack(file)["sheets"].toArray();
    ASSERT_EQ(sheets.size(), int(c.dataRows.size()));
    int g = 0;
    for (int i = 0; i < sheets.size(); ++i) {
      const QJsonObject s = sheets[i].toObject();
      EXPECT_EQ(s["name"].toString(), QString("ReportSheet %1").arg(i));
      EXPECT_EQ(s["freeze"].toString(), "A6");
      const QJsonArray r = s["rows"].toArray();
      ASSERT_EQ(r.size(), 5 + c.dataRows[size_t(i)]);
      EXPECT_EQ(r[1].toArray()[0].toString(), "History Records ");
      EXPECT_EQ(r[4].toArray()[0].toString(), "Date and Time");
      for (int k = 5; k < r.size(); ++k, ++g)
        EXPECT_EQ(r[k].toArray()[3].toString(), rows.CellText(g, kColName));
    }
    EXPECT_EQ(g, c.rows);
  }
}

// With no records, the progress hook is last called with 1 and the saved hook runs. The sheet
// holds the head plus one row whose cells are all null or empty, 6 rows in all.
TEST_F(Workbook, EmptyResultWritesTheHeadAndOneEmptyRow) {
  const ResultTable rows;
  int progressed = 0;
  bool saved = false;
  ExportHooks hooks{[&](int row) { progressed = row; }, [&] { saved = true; }};
  ASSERT_EQ(ExportRows(file, kHead, rows, hooks), ExportOutcome::kSaved);
  EXPECT_EQ(progressed, 1);
  EXPECT_TRUE(saved);
  const QJsonArray sheets = ReadBack(file)["sheets"].toArray();
  ASSERT_EQ(sheets.size(), 1);
  const QJsonArray r = sheets[0].toObject()["rows"].toArray();
  ASSERT_EQ(r.size(), 6);
  for (const QJsonValue v : r[5].toArray()) EXPECT_TRUE(v.isNull() || v.toString().isEmpty());
}

// A path whose folders do not exist gives kWriteError, and no file is left at that path.
TEST_F(Workbook, UnwritableFileIsAWriteError) {
  const QString bad = dir.filePath("no/such/folder/report.xlsx");
  EXPECT_EQ(ExportRows(bad, kHead, Rows(2)), ExportOutcome::kWriteError);
  EXPECT_FALSE(QFile::exists(bad));
}

}  // namespace
