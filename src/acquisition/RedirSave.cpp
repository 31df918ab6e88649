#include "acquisition/RedirSave.h"

#include <vector>

#include "storage/Sqlcommands.h"

namespace {

// Inserts one row's record; false when the database refuses it (its unique key). Any other
// failure (disk full, I/O error, read-only file) is the whole save's and is thrown on.
bool InsertRow(storage::Statement& insert, const RowReading& r, const QDateTime& saveTime) {
  try {
    insert.Reset();
    insert.BindInt("Psensorid", r.sensorId)
        .BindDateTime("Pdt", saveTime)
        .BindDouble("Pmeasuredvalue", r.value)
        .BindInt("Pstatus", r.status)
        .BindInt("Palarm", 0);
    insert.Execute();
    return true;
  } catch (const storage::DbError& e) {
    if (!e.IsUniqueViolation()) throw;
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

int PeriodicStatus(int error, int state) { return error != 0 ? error : state; }

SaveOutcome SavePeriodicRecords(storage::Connection& db, const std::vector<RowReading>& rows,
                                const QDateTime& saveTime, SaveMode mode) {
  SaveOutcome out;
  try {
    if (mode == SaveMode::CommitPerRow) {
      SaveRows(db, rows, saveTime, mode, out);
      return out;
    }
    storage::Transaction tx(db);
    SaveRows(db, rows, saveTime, mode, out);
    tx.Commit();
  } catch (const storage::DbError& e) {
    out.refused += out.saved;  // the transaction did not commit: nothing of it is stored
    out.saved = 0;
    out.failed = true;
    out.error = QString::fromUtf8(e.what());
  }
  return out;
}
