#pragma once
// The one way records reach the database: transitions from the polling thread and periodic
// records from the redirection thread. When the database cannot be written (disk full, I/O
// error, read-only file) the records wait in a bounded queue, in order, and go out first once
// writing works again. Callers serialise their writes (the acquisition mutex).
#include <QDateTime>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace storage {
class Connection;
class Statement;
}  // namespace storage

struct StoredRecord {
  int sensorId = 0;
  QDateTime dt;
  double value = 0.0;
  int status = 0;
  int alarm = 0;
};

// Inserts one record with L1. fenced: inside a savepoint of the open transaction, so that a
// refusal undoes only this row. False when the unique key refuses it; any other failure (disk
// full, I/O error, read-only file) is thrown as storage::DbError.
bool InsertRecord(storage::Connection& db, storage::Statement& insert, const StoredRecord& r,
                  bool fenced);

// What the store tells its owner. Failing: writing has just failed (error says why; count: the
// records waiting). Stored: every waiting record is written again (count: records lost while
// writing failed, usually 0). Dropping: the queue is full and its oldest records are being
// given up (count: lost so far in this outage); told once an outage.
struct RecordNotice {
  enum Kind { kFailing, kStored, kDropping };
  Kind kind;
  QString error;
  size_t count = 0;
};

class RecordStore {
 public:
  // More than an hour of saves of 254 devices at the shortest save interval (10 s: 91,440),
  // with room for the transitions beside them.
  static constexpr size_t kDefaultCapacity = 200000;
  // Rows written per call at most, so a long backlog never holds the writer for long.
  static constexpr size_t kBatch = 20000;

  using Notice = std::function<void(const RecordNotice&)>;

  explicit RecordStore(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  void SetNotice(Notice n);

  // Queues the records behind any that wait and writes as many as a batch allows. A row the
  // unique key refuses is dropped as before; any other failure keeps everything queued.
  // Returns false while writing fails.
  bool Write(storage::Connection& db, const std::vector<StoredRecord>& records);
  // Writes what waits, without new records (a retry between saves).
  bool Flush(storage::Connection& db) { return Write(db, {}); }
  // Writes batch after batch until nothing waits, writing fails or the deadline passes; each
  // batch under serialise when given (the writers' common mutex). Returns the records left.
  size_t Drain(storage::Connection& db, std::chrono::steady_clock::time_point deadline,
               std::mutex* serialise = nullptr);

  size_t Waiting() const;
  size_t Lost() const;  // records dropped because the queue was full, since the start
  // Records dropped in the outage not yet told as over (a final report at the end).
  size_t LostUntold() const;

 private:
  bool WriteBatch(storage::Connection& db, size_t count, QString& error);

  const size_t capacity_;
  mutable std::mutex lock_;
  std::deque<StoredRecord> queue_;
  size_t lost_ = 0;
  size_t lostInOutage_ = 0;
  bool failing_ = false;  // a failure was told and the queue has not been empty since
  Notice notice_;
};
