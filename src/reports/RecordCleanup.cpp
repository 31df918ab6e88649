/*
 * Computes deletion cut-offs and runs the delete statements on measured_data. Each run goes
 * through storage::Guard, so a failure comes back as error text instead of an exception. The
 * batched form repeats a limited delete until a batch comes up short or the caller's callback asks
 * it to stop.
 */
#include "reports/RecordCleanup.h"

#include "storage/Sqlcommands.h"

namespace reports::cleanup {

QDateTime ZeroDateTime() {
  return QDateTime(QDate(1899, 12, 30), QTime(0, 0));
}

QDateTime AutoCutoff(const QDate& today, int age) {
  QDate d;
  switch (age) {
    case kDay:
      d = today.addDays(-1);
      break;
    case kWeek:
      d = today.addDays(-7);
      break;
    case kMonth:
      d = today.addMonths(-1);
      break;
    case kYear:
      d = today.addMonths(-12);
      break;
    default:
      // An unknown age gives the zero cut-off, which lies before every stored record, so a delete
      // before it removes nothing.
      return ZeroDateTime();
  }
  return storage::CombineLocal(d, QTime(0, 0));
}

QString DeleteInterval(storage::Connection& db, const QDateTime& from, const QDateTime& to) {
  return storage::Guard([&] {
    storage::Statement(db, Sqlcommands::M1)
        .BindDateTime("Pfrom", from)
        .BindDateTime("Pto", to)
        .Execute();
  });
}

QString DeleteBefore(storage::Connection& db, const QDateTime& before) {
  return storage::Guard(
      [&] { storage::Statement(db, Sqlcommands::M2).BindDateTime("Pbefore", before).Execute(); });
}

QString DeleteBeforeInBatches(storage::Connection& db, const QDateTime& before, int batchRows,
                              const std::function<bool()>& between, long long& deleted) {
  deleted = 0;
  for (;;) {
    int removed = 0;
    const QString err = storage::Guard([&] {
      storage::Statement(db, Sqlcommands::M2Batch)
          .BindDateTime("Pbefore", before)
          .BindInt("Plimit", batchRows)
          .Execute();
      // The change count is read straight after Execute, before any other statement on this
      // connection can replace it.
      removed = db.Changes();
    });
    if (!err.isEmpty()) return err;
    deleted += removed;
    // A short batch means no older rows are left. For example, with batchRows 500 and 230 rows
    // removed, the loop ends without calling between.
    if (removed < batchRows || !between()) return {};
  }
}

}  // namespace reports::cleanup
