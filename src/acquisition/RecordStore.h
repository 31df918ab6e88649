#pragma once
// The one way records reach the database: transitions from the polling thread and periodic
// records from the redirection thread. When the database cannot be written (disk full, I/O
// error, read-only file) the records wait in a bounded queue, in order, and go out first once
// writing works again. Callers serialise their writes (the acquisition mutex).
#include <QDateTime>
#include <QString>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace storage {
class Connection;
class Statement;
}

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

class RecordStore {
 public:
  // More than an hour of saves of 254 devices at the shortest save interval (10 s: 91,440),
  // with room for the transitions beside them.
  static constexpr size_t kDefaultCapacity = 200000;
  // Rows written per call at most, so a long backlog never holds the writer for long.
  static constexpr size_t kBatch = 20000;

  // failing: writing has just failed (error says why) or has just recovered (error empty).
  using Notice = std::function<void(bool failing, const QString& error, size_t waiting)>;

  explicit RecordStore(size_t capacity = kDefaultCapacity) : capacity_(capacity) {}
  void SetNotice(Notice n);

  // Queues the records behind any that wait and writes as many as a batch allows. A row the
  // unique key refuses is dropped as before; any other failure keeps everything queued.
  // Returns false while writing fails.
  bool Write(storage::Connection& db, const std::vector<StoredRecord>& records);
  // Writes what waits, without new records (a retry between saves).
  bool Flush(storage::Connection& db) { return Write(db, {}); }

  size_t Waiting() const;
  size_t Lost() const;  // records dropped because the queue was full

 private:
  bool WriteBatch(storage::Connection& db, size_t count, QString& error);

  const size_t capacity_;
  mutable std::mutex lock_;
  std::deque<StoredRecord> queue_;
  size_t lost_ = 0;
  bool failing_ = false;
  Notice notice_;
};
