#include "common/DataFolderLock.h"

#include <QDir>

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

QString DataFolderLock::HolderText() const {
  qint64 pid = 0;
  QString host, app;
  if (!lock_->getLockInfo(&pid, &host, &app))
    return QStringLiteral("The data folder %1 cannot be locked.").arg(folder_);
  return QStringLiteral("The data folder %1 is in use by %2 (process %3 on %4).")
      .arg(folder_, app.isEmpty() ? QStringLiteral("another program") : app)
      .arg(pid)
      .arg(host);
}
