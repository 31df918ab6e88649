/*
 * Queues records in a bounded deque under lock_ and writes them from the front. WriteBatch writes
 * at most kBatch records in one transaction. InsertRecord wraps each row in a savepoint, so a
 * unique-key refusal drops only that row. Records leave the queue only after a commit. Write
 * tracks the outage state behind the failing, dropping and stored notices, collects them under the
 * lock and calls the callback after releasing it. Drain repeats Flush batch by batch.
 */
#include "acquisition/RecordStore.h"

#include "storage/Database.h"
#include "storage/Sqlcommands.h"

bool InsertRecord(storage::Connection& db, storage::Statement& insert, const StoredRecord& r,
                  bool fenced) {
  // Inside WriteBatch's transaction a failed row is undone with rollback to this savepoint, not by
  // ending the whole transaction.
  if (fenced) db.Exec("savepoint record_row;");
  bool stored = true;
  try {
    insert.Reset();
    insert.BindInt("Psensorid", r.sensorId)
        .BindDateTime("Pdt", r.dt)
        .BindDouble("Pmeasuredvalue", r.value)
        .BindInt("Pstatus", r.status)
        .BindInt("Palarm", r.alarm);
    insert.Execute();
  } catch (const storage::DbError& e) {
    // Only a unique-key violation is absorbed; any other error leaves by exception before the
    // release below.
    if (!e.IsUniqueViolation()) throw;
    if (fenced) db.Exec("rollback to record_row;");
    stored = false;
  }
  // rollback to leaves the savepoint open, so it is released on both the success and the refused
  // paths.
  if (fenced) db.Exec("release record_row;");
  return stored;
}

void RecordStore::SetNotice(Notice n) {
  std::lock_guard<std::mutex> g(lock_);
  notice_ = std::move(n);
}

size_t RecordStore::Waiting() const {
  std::lock_guard<std::mutex> g(lock_);
  return queue_.size();
}

size_t RecordStore::Lost() const {
  std::lock_guard<std::mutex> g(lock_);
  return lost_;
}

size_t RecordStore::LostUntold() const {
  std::lock_guard<std::mutex> g(lock_);
  return lostInOutage_;
}

bool RecordStore::Write(storage::Connection& db, const std::vector<StoredRecord>& records) {
  std::unique_lock<std::mutex> g(lock_);
  // Taken before queueing, so kDropping is told only when this call starts the dropping.
  const bool wasDropping = lostInOutage_ > 0;
  for (const StoredRecord& r : records) {
    if (queue_.size() >= capacity_) {
      queue_.pop_front();  // the oldest goes: the bound holds whatever the outage
      ++lost_;
      ++lostInOutage_;
    }
    queue_.push_back(r);
  }
  QString error;
  // An empty queue counts as success without touching the database. With 50,000 waiting, one call
  // writes 20,000 and leaves 30,000.
  const bool ok = queue_.empty() || WriteBatch(db, std::min(queue_.size(), kBatch), error);
  std::vector<RecordNotice> told;
  // Told once per outage; failing_ stays true until the queue has emptied.
  if (!ok && !failing_) told.push_back({RecordNotice::kFailing, error, queue_.size()});
  if (!wasDropping && lostInOutage_ > 0)
    told.push_back({RecordNotice::kDropping, {}, lostInOutage_});
  if (ok && failing_ && queue_.empty()) {  // "stored" only once nothing waits any more
    // Carries the records lost in this outage and then resets the count, so the next outage counts
    // from 0.
    told.push_back({RecordNotice::kStored, {}, lostInOutage_});
    lostInOutage_ = 0;
  }
  if (!ok) failing_ = true;
  if (queue_.empty()) failing_ = false;
  // The callback is copied and run after unlocking, so it may call Waiting or Lost without
  // deadlocking.
  const Notice notice = notice_;
  g.unlock();
  if (notice)
    for (const RecordNotice& n : told) notice(n);
  return ok;
}

size_t RecordStore::Drain(storage::Connection& db, std::chrono::steady_clock::time_point deadline,
                          std::mutex* serialise) {
  while (Waiting() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::unique_lock<std::mutex> g;
    // The shared mutex is held for one batch only, so other writers can get in between batches.
    if (serialise) g = std::unique_lock<std::mutex>(*serialise);
    if (!Flush(db)) break;
  }
  return Waiting();
}

// The first count queued records in one transaction; a refused key undoes only its own row.
// On success they leave the queue.
bool RecordStore::WriteBatch(storage::Connection& db, size_t count, QString& error) {
  try {
    storage::Transaction tx(db);
    storage::Statement insert(db, Sqlcommands::L1);
    for (size_t i = 0; i < count; ++i) InsertRecord(db, insert, queue_[i], true);
    tx.Commit();
  } catch (const storage::DbError& e) {
    error = e.message();
    return false;
  }
  // Erasing only after the commit keeps every record queued and in order when the batch fails.
  queue_.erase(queue_.begin(), queue_.begin() + long(count));
  return true;
}
