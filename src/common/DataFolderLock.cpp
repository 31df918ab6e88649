#include "common/DataFolderLock.h"

#include <QDir>
#include <QTemporaryFile>

DataFolderLock::DataFolderLock(const QString& folder, QString program)
    : folder_(QDir(folder).absolutePath()),
      program_(std::move(program)),
      lock_(std::make_unique<QLockFile>(folder_ + QStringLiteral("/Climora.lock"))) {
  lock_->setStaleLockTime(0);  // only a lock whose process is gone is stale
}

DataFolderLock::~DataFolderLock() = default;

bool DataFolderLock::Acquire() {
  if (lock_->tryLock(0)) return true;
  if (lock_->error() == QLockFile::LockFailedError && lock_->removeStaleLockFile())
    return lock_->tryLock(0);
  return false;
}

// QLockFile tells only a kind of failure; creating a file beside the lock tells the system's own
// words (read-only file system, permission denied, no space left).
QString DataFolderLock::Reason() const {
  QTemporaryFile probe(folder_ + QStringLiteral("/.Climora.probe.XXXXXX"));
  if (!probe.open()) return probe.errorString();
  return lock_->error() == QLockFile::PermissionError
             ? QStringLiteral("no permission to create the lock file")
             : QStringLiteral("the lock file cannot be written");
}

QString DataFolderLock::HolderText() const {
  qint64 pid = 0;
  QString host, app;
  if (lock_->error() != QLockFile::LockFailedError || !lock_->getLockInfo(&pid, &host, &app))
    return QStringLiteral("The data folder %1 cannot be locked: %2.").arg(folder_, Reason());
  return QStringLiteral("The data folder %1 is in use by %2 (process %3 on %4).")
      .arg(folder_, app.isEmpty() ? QStringLiteral("another program") : app)
      .arg(pid)
      .arg(host);
}
