/*
 * Runs the automatic deletion on a thread of its own. Run starts Work for a cut-off unless busy_
 * shows that a run is still going on. Work deletes in batches of kBatchRows on its own connection,
 * holding the maintenance lock only while a batch runs. It then appends one audit entry if any
 * rows went, and logs the outcome. stop_ is checked between batches, and both Stop and the
 * destructor join the thread.
 */
#include "service/AutoDeletion.h"

#include <QMutexLocker>
#include <chrono>

#include "accounts/AuditWriter.h"
#include "reports/RecordCleanup.h"
#include "storage/Database.h"

namespace {

// The service's own deletion: the cut-off and the rows it removed (the trail is never touched).
accounts::AuditEntry AuditEntry(const QDateTime& cutoff, long long deleted, const QString& err) {
  return accounts::RecordsDeletedEntry(accounts::kActorService, accounts::kFaceService,
                                       accounts::kActionRecordsAutoDelete,
                                       accounts::TimeBefore(cutoff), deleted, err);
}

}  // namespace

AutoDeletion::AutoDeletion(QString dbPath, QRecursiveMutex& maintenanceLock,
                           std::function<void(const QString&)> log)
    : dbPath_(std::move(dbPath)), lock_(maintenanceLock), log_(std::move(log)) {}

AutoDeletion::~AutoDeletion() {
  Stop();
}

bool AutoDeletion::Run(const QDateTime& cutoff) {
  // exchange sets busy_ and returns its old value, so of two overlapping Run calls only the one
  // that saw false starts a thread.
  if (busy_.exchange(true)) return false;
  if (thread_.joinable()) thread_.join();  // the last run is over: busy_ was false
  // A previous Stop left stop_ true, and without this reset the new run would end after its first
  // batch.
  stop_ = false;
  thread_ = std::thread([this, cutoff] { Work(cutoff); });
  return true;
}

void AutoDeletion::Stop() {
  // Set before the join, so the callback sees it after its pause, returns false and ends the
  // batches.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void AutoDeletion::Work(const QDateTime& cutoff) {
  long long deleted = 0;
  QString err, audit;
  try {
    storage::Connection db(QStringLiteral("DBConnectionAutoDelete"), dbPath_);
    QMutexLocker lock(&lock_);  // held for one batch at a time
    err = reports::cleanup::DeleteBeforeInBatches(
        db, cutoff, kBatchRows,
        [&] {
          // Between batches the lock is released, and the short sleep gives other holders of the
          // maintenance lock a chance to take it.
          lock.unlock();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));  // writers' turn
          if (stop_) return false;
          lock.relock();
          return true;
        },
        deleted);
    // One audit entry per run, only when rows were deleted; err goes in as well, so a run that
    // failed partway still records what it removed.
    if (deleted > 0) audit = accounts::Append(db, AuditEntry(cutoff, deleted, err));
  } catch (const storage::DbError& e) {
    err = e.message();
  }
  if (!err.isEmpty())
    log_(QStringLiteral("automatic deletion failed: ") + err);
  else if (deleted > 0)
    log_(QStringLiteral("automatic deletion removed %1 records before %2%3")
             .arg(deleted)
             .arg(storage::FormatDateTime(cutoff))
             .arg(stop_ ? QStringLiteral(" (stopped early)") : QString()));
  if (!audit.isEmpty()) log_(QStringLiteral("audit trail: ") + audit);
  // Cleared last, after logging; a later Run may then join this thread as it returns.
  busy_ = false;
}
