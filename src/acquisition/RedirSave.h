#pragma once
// The periodic record of every device: its latest value and state, stored at the save time.
#include <QDateTime>

#include "acquisition/AcquisitionHost.h"
#include "storage/Database.h"

// The status stored with a periodic record: the alarm state (0, 1, 2) while the value is a
// measurement, else the error sentinel truncated to an integer (-100, -101, -104).
int PeriodicStatus(double value, int state);

enum class SaveMode {
  OneTransaction,  // every row in one transaction; a refused row skips only itself
  CommitPerRow,    // each row committed on its own (kept for comparison)
};

struct SaveOutcome {
  int saved = 0;
  int refused = 0;
};

// Stores one record per device row (rows read through the host, row count read again at every
// step, all of them before the write lock is taken). Database errors are caught: a refused row is skipped, a failed transaction loses the
// save.
SaveOutcome SavePeriodicRecords(storage::Connection& db, IAcquisitionHost& host,
                                const QDateTime& saveTime,
                                SaveMode mode = SaveMode::OneTransaction);
