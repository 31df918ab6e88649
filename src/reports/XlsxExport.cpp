/*
 * Streams the result grid into an xlsx workbook with libxlsxwriter: ExportRows feeds one row of
 * seven texts at a time to an XlsxWriter, which starts a new sheet with its head whenever the
 * running row count reaches a multiple of the per-sheet limit. Save then closes the file. In
 * constant-memory mode, each sheet's head is written before its data rows.
 */
#include "reports/XlsxExport.h"

#include <xlsxwriter.h>

#include <utility>

#include "reports/ExportCells.h"
#include "reports/ResultTable.h"

namespace reports {

namespace {

constexpr lxw_color_t kTan = 0xFFCC99;  // palette colour 47
// Widths and titles follow the grid's column order, time first and status last.
constexpr double kWidths[7] = {14, 11, 8, 17, 6, 5, 28};
const char* const kTitles[7] = {"Date and Time", "Net ID", "ID + Reg",     "Device Name",
                                "Value",         "Unit",   "Device Status"};

lxw_format* Font(lxw_workbook* book, double size, bool bold) {
  lxw_format* f = workbook_add_format(book);
  format_set_font_name(f, "Arial");
  format_set_font_size(f, size);
  if (bold) format_set_bold(f);
  return f;
}

void Write(lxw_worksheet* s, int row, int col, const QString& text, lxw_format* f) {
  worksheet_write_string(s, lxw_row_t(row), lxw_col_t(col), text.toUtf8().constData(), f);
}

}  // namespace

// A limit below one falls back to a million rows per sheet.
XlsxWriter::XlsxWriter(const QString& path, WorkbookHead head, int rowsPerSheet)
    : head_(std::move(head)), rowsPerSheet_(rowsPerSheet < 1 ? kRowsPerSheet : rowsPerSheet) {
  lxw_workbook_options options = {};
  options.constant_memory = LXW_TRUE;
  book_ = workbook_new_opt(path.toUtf8().constData(), &options);
  // On failure book_ stays null, so IsOpen is false and AddRow and Save return false.
  if (!book_) return;
  title_ = Font(book_, 16, false);
  subtitle_ = Font(book_, 10, false);
  header_ = Font(book_, 8, true);
  format_set_align(header_, LXW_ALIGN_CENTER);
  format_set_border(header_, LXW_BORDER_THIN);
  format_set_pattern(header_, LXW_PATTERN_SOLID);
  format_set_bg_color(header_, kTan);
  data_ = Font(book_, 8, false);
  format_set_num_format_index(data_, 5);
  format_set_border(data_, LXW_BORDER_THIN);
  format_set_pattern(data_, LXW_PATTERN_NONE);
}

XlsxWriter::~XlsxWriter() {
  if (book_) lxw_workbook_free(book_);
}

bool XlsxWriter::StartSheet() {
  // Sheets are numbered from 0 by the rows written before them, e.g. the row after the first
  // million opens ReportSheet 1.
  const QByteArray name =
      QStringLiteral("ReportSheet %1").arg(rowsWritten_ / rowsPerSheet_).toUtf8();
  sheet_ = workbook_add_worksheet(book_, name.constData());
  if (!sheet_) return false;
  sheetRow_ = 1;
  WriteHead();
  return true;
}

void XlsxWriter::WriteHead() {
  Write(sheet_, 1, 0, QStringLiteral("History Records "), title_);
  Write(sheet_, 2, 0, head_.recordType, title_);
  Write(sheet_, 3, 0,
        QStringLiteral("Time range: ") + head_.start + QStringLiteral(" to ") + head_.end,
        subtitle_);
  for (int c = 0; c < 7; ++c) worksheet_write_string(sheet_, 4, lxw_col_t(c), kTitles[c], header_);
  for (int c = 0; c < 7; ++c)
    worksheet_set_column(sheet_, lxw_col_t(c), lxw_col_t(c), kWidths[c], nullptr);
  // Freezes the five rows above the first data row; sheet row 0 is left blank.
  worksheet_freeze_panes(sheet_, kHeadRows, 0);
}

bool XlsxWriter::AddRow(const std::array<const char*, 7>& cells) {
  if (!book_) return false;
  if (rowsWritten_ % rowsPerSheet_ == 0 && !StartSheet()) return false;
  if (!sheet_) return false;
  // The first data row of a sheet lands at zero-based row 5, just under the column titles at row
  // 4.
  const lxw_row_t row = lxw_row_t(sheetRow_ + kHeadRows - 1);
  for (int c = 0; c < 7; ++c)
    worksheet_write_string(sheet_, row, lxw_col_t(c), cells[size_t(c)], data_);
  ++sheetRow_;
  ++rowsWritten_;
  return true;
}

bool XlsxWriter::Save() {
  if (!book_) return false;
  // Clearing book_ before closing keeps the destructor from freeing a workbook that workbook_close
  // has already released, and makes later calls return false.
  lxw_workbook* book = std::exchange(book_, nullptr);
  return workbook_close(book) == LXW_NO_ERROR;
}

ExportOutcome ExportRows(const QString& path, const WorkbookHead& head, const ResultTable& rows,
                         const ExportHooks& hooks, int rowsPerSheet) {
  XlsxWriter w(path, head, rowsPerSheet);
  if (!w.IsOpen()) return ExportOutcome::kNotCreated;
  const int n = rows.ShownRows();
  ExportCells cells(rows);
  for (int g = 0; g < n; ++g) {
    if (!w.AddRow(cells.Row(g))) return ExportOutcome::kWriteError;
    // Progress is reported for the first row, every 4096th row and the last, counted from 1: for
    // 10000 rows it receives 1, 4097, 8193 and 10000.
    if (hooks.progress && (g % 4096 == 0 || g == n - 1)) hooks.progress(g + 1);
  }
  if (hooks.beforeSave) hooks.beforeSave();
  return w.Save() ? ExportOutcome::kSaved : ExportOutcome::kWriteError;
}

}  // namespace reports
