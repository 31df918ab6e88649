#include "acquisition/RedirSave.h"

#include <climits>
#include <cmath>
#include <vector>

#include "acquisition/LiveTables.h"
#include "storage/Sqlcommands.h"

namespace {

// Inserts one row's record; false when the database refuses it.
bool InsertRow(storage::Statement& insert, const RowReading& r, const QDateTime& saveTime) {
  try {
    insert.Reset();
    insert.BindInt("Psensorid", r.sensorId)
        .BindDateTime("Pdt", saveTime)
        .BindDouble("Pmeasuredvalue", r.value)
        .BindInt("Pstatus", PeriodicStatus(r.value, r.status))
        .BindInt("Palarm", 0);
    insert.Execute();
    return true;
  } catch (const storage::DbError&) {
    return false;
  }
}

// One row inside the save's transaction, fenced by a savepoint so a refusal undoes only it.
bool InsertInSavepoint(storage::Connection& db, storage::Statement& insert, const RowReading& r,
                       const QDateTime& saveTime) {
  db.Exec("savepoint periodic_row;");
  const bool ok = InsertRow(insert, r, saveTime);
  if (!ok) db.Exec("rollback to periodic_row;");
  db.Exec("release periodic_row;");
  return ok;
}

// The rows' readings, fetched before the write lock is taken: each fetch waits for the UI thread,
// which may itself be writing to the database (record deletion), and must not wait on our lock.
std::vector<RowReading> TakeReadings(IAcquisitionHost& host) {
  std::vector<RowReading> rows;
  for (int row = 1; row < host.DeviceRowCount(); ++row) {
    RowReading r;
    if (!host.TakeRowReading(row, r)) break;  // the window is closing
    rows.push_back(r);
  }
  return rows;
}

void SaveRows(storage::Connection& db, const std::vector<RowReading>& rows,
              const QDateTime& saveTime, SaveMode mode, SaveOutcome& out) {
  storage::Statement insert(db, Sqlcommands::L1);
  for (const RowReading& r : rows) {
    const bool ok = mode == SaveMode::OneTransaction ? InsertInSavepoint(db, insert, r, saveTime)
                                                     : InsertRow(insert, r, saveTime);
    ++(ok ? out.saved : out.refused);
  }
}

}  // namespace

int PeriodicStatus(double value, int state) {
  if (value > kCommError) return state;
  if (std::isnan(value) || value <= double(INT_MIN)) return INT_MIN;
  return int(std::trunc(value));
}

SaveOutcome SavePeriodicRecords(storage::Connection& db, IAcquisitionHost& host,
                                const QDateTime& saveTime, SaveMode mode) {
  SaveOutcome out;
  const std::vector<RowReading> rows = TakeReadings(host);
  try {
    if (mode == SaveMode::CommitPerRow) {
      SaveRows(db, rows, saveTime, mode, out);
      return out;
    }
    storage::Transaction tx(db);
    SaveRows(db, rows, saveTime, mode, out);
    tx.Commit();
  } catch (const storage::DbError&) {
    out.refused += out.saved;  // the transaction did not commit: nothing of it is stored
    out.saved = 0;
  }
  return out;
}
