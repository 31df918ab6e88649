#pragma once
// The periodic record of every device: its latest value and state, stored at the save time.
#include <QDateTime>
#include <vector>

#include "acquisition/AcquisitionHost.h"
#include "storage/Database.h"

// The status stored with a periodic record: the alarm state (0, 1, 2) for a measurement, else
// the reading's error code (-100, -101, -104).
int PeriodicStatus(int error, int state);

enum class SaveMode {
  OneTransaction,  // every row in one transaction; a refused row skips only itself
  CommitPerRow,    // each row committed on its own (kept for comparison)
};

struct SaveOutcome {
  int saved = 0;
  int refused = 0;
  bool failed = false;  // the database could not be written (disk full, I/O error, read-only)
  QString error;        // the engine's text when failed
};

// Stores one record per row at the save time. Database errors are caught: a refused row is
// skipped; when the transaction cannot be written at all, failed is set and nothing is stored.
SaveOutcome SavePeriodicRecords(storage::Connection& db, const std::vector<RowReading>& rows,
                                const QDateTime& saveTime,
                                SaveMode mode = SaveMode::OneTransaction);
