#pragma once
// The automatic deletion of old records, off the service's main thread: batch after batch on
// a connection of its own, so signals, saves and readings get their turn between batches.
// One run at a time; Stop ends a run between two batches and waits for it.
#include <QDateTime>
#include <QRecursiveMutex>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class AutoDeletion {
 public:
  // Rows per batch: a few milliseconds of work on a large file.
  static constexpr int kBatchRows = 5000;
  // log: one line per finished or failed run; called on the deletion's thread.
  AutoDeletion(QString dbPath, QRecursiveMutex& maintenanceLock,
               std::function<void(const QString&)> log);
  ~AutoDeletion();
  AutoDeletion(const AutoDeletion&) = delete;
  AutoDeletion& operator=(const AutoDeletion&) = delete;

  // Starts deleting the records before cutoff; false when a run is still going on.
  bool Run(const QDateTime& cutoff);
  bool Busy() const { return busy_.load(); }
  void Stop();

 private:
  void Work(const QDateTime& cutoff);

  QString dbPath_;
  QRecursiveMutex& lock_;
  std::function<void(const QString&)> log_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
