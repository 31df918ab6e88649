/*
 * Stores one periodic record per row through InsertRecord. OneTransaction wraps all rows in one
 * transaction with a savepoint per row. CommitPerRow inserts without a transaction or savepoints.
 * A database error from either path ends the save, moves every row counted as saved into refused
 * and marks failed.
 */
#include "acquisition/RedirSave.h"

#include <vector>

#include "acquisition/RecordStore.h"
#include "storage/Sqlcommands.h"

namespace {

void SaveRows(storage::Connection& db, const std::vector<RowReading>& rows,
              const QDateTime& saveTime, SaveMode mode, SaveOutcome& out) {
  storage::Statement insert(db, Sqlcommands::L1);
  for (const RowReading& r : rows) {
    const bool stored = InsertRecord(db, insert, {r.sensorId, saveTime, r.value, r.status, 0},
                                     mode == SaveMode::OneTransaction);
    // InsertRecord returns false only for a unique-key refusal; other failures throw into
    // SavePeriodicRecords.
    ++(stored ? out.saved : out.refused);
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
