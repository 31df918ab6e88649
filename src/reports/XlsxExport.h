#pragma once
// Writing the history query's result into an .xlsx workbook: a head of title, record type and
// time range on every sheet, formatted column titles, fixed widths, the head frozen in view, and
// a new sheet for every million data rows. Rows go straight to disk (constant-memory mode).
#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace reports {

class ResultTable;

inline constexpr int kRowsPerSheet = 1000000;
inline constexpr int kHeadRows = 5;  // data start at sheet row 5

// The head texts of every sheet.
struct WorkbookHead {
  QString recordType;  // the record type's text, e.g. "All records"
  QString start;       // the range's ends as shown to the user
  QString end;
};

class XlsxWriter {
 public:
  XlsxWriter(const QString& path, WorkbookHead head, int rowsPerSheet = kRowsPerSheet);
  ~XlsxWriter();  // releases the workbook; an unsaved workbook writes no file
  XlsxWriter(const XlsxWriter&) = delete;
  XlsxWriter& operator=(const XlsxWriter&) = delete;

  bool IsOpen() const { return book_ != nullptr; }
  // Writes one data row of seven texts (UTF-8); false when its sheet could not be added.
  bool AddRow(const std::array<const char*, 7>& cells);
  // Saves and releases the workbook; false when the file could not be written.
  bool Save();

 private:
  bool StartSheet();
  void WriteHead();

  lxw_workbook* book_ = nullptr;
  lxw_worksheet* sheet_ = nullptr;
  lxw_format *title_ = nullptr, *subtitle_ = nullptr, *header_ = nullptr, *data_ = nullptr;
  WorkbookHead head_;
  int rowsPerSheet_;
  long long rowsWritten_ = 0;
  int sheetRow_ = 0;  // next data row of the current sheet, from 1
};

enum class ExportOutcome { kSaved, kNotCreated, kWriteError };

struct ExportHooks {
  std::function<void(int row)> progress;  // called now and then with the grid row written
  std::function<void()> beforeSave;       // after the last row, before the file is written
};

// Writes every row the grid shows (the single empty row of an empty result too) to path.
ExportOutcome ExportRows(const QString& path, const WorkbookHead& head, const ResultTable& rows,
                         const ExportHooks& hooks = {}, int rowsPerSheet = kRowsPerSheet);

}  // namespace reports
