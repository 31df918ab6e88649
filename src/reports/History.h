#pragma once
// The history query without its window: the record types and their statements, the status texts,
// the device ticks kept in the table, and reading the records into a result table.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <vector>

#include "devices/DeviceRecord.h"
#include "storage/Database.h"

namespace reports {

class ResultTable;

namespace history {

// The record types in the order of the window's drop-down list.
enum RecordType { kAllRecords = 0, kOverLimit = 1, kCommErrors = 2 };
const QStringList& RecordTypeNames();
// The statement of a record type (Q3, Q4 or Q5); Q3 for an unknown index.
const char* StatementFor(int recordType);

// "Device Status" text of a stored status code; empty for a code no query selects.
QString StatusText(int status);
// Column titles of the result grid.
const QStringList& ResultHeaders();

// Texts of a device in the selection grid: "Net ID", "ID + Register", "Device Name".
struct SelectionTexts {
  QString netId;
  QString idRegister;
  QString name;
};
SelectionTexts SelectionRowTexts(const DeviceRecord& r);

// The grid holds at most this many records (about 32 bytes each, some 64 MB in all); a larger
// result is not shown but named, so that the operator narrows the query.
inline constexpr int kMaxGridRecords = 2000000;
// "The query found more than N records; narrow the range or the devices."
QString OverLimitText(int maxRecords = kMaxGridRecords);

// Runs the statement of the record type for the range (both ends included) and reads every row
// into out. On a database error out is left empty and the engine's text is returned; an empty
// text means success. A result of more than maxRecords rows, or one that does not fit in memory,
// leaves out empty and returns OverLimitText(maxRecords).
QString Run(storage::Connection& db, int recordType, const QDateTime& start, const QDateTime& stop,
            ResultTable& out, int maxRecords = kMaxGridRecords);

// The API's kinds beside the window's record types: periodic entries only (OK, over a limit or
// in error at the save moment).
inline constexpr int kPeriodic = 3;
// The statement of a record type (or kPeriodic) for the devices given by id instead of the
// ticked ones; every device when ids is empty.
QByteArray StatementForDevices(int recordType, const std::vector<long long>& ids);
// Run with a statement of StatementForDevices.
QString RunStatement(storage::Connection& db, const QByteArray& statement, const QDateTime& start,
                     const QDateTime& stop, ResultTable& out, int maxRecords = kMaxGridRecords);

// The tick marks of the selection grid, by device row (1-based), and their copy in the table.
class DeviceTicks {
 public:
  // Number of device rows; ticks of rows that stay are kept.
  void Resize(int deviceRows);
  int Rows() const { return int(ticks_.size()); }
  bool Ticked(int row) const;
  // Flips the tick of a row, stores it for the device id (Q1) and counts the ticked devices in
  // the table (Q2). Returns that count, or -1 when it could not be counted.
  int Toggle(storage::Connection& db, int row, long long deviceId);
  std::vector<int> TickedRows() const;

 private:
  std::vector<bool> ticks_;
};

// The Graph button is usable for one or two ticked devices.
inline bool GraphAllowed(int tickedCount) {
  return tickedCount == 1 || tickedCount == 2;
}

}  // namespace history
}  // namespace reports
