#pragma once
// One logging program per data folder: the desktop program and the service take the same lock
// file beside the database, so the two never log one database at once. A lock left by a copy
// that was killed is taken over.
#include <QLockFile>
#include <QString>
#include <memory>

class DataFolderLock {
 public:
  // folder: where Climora.db lies; program: the name written into the lock for the other side.
  DataFolderLock(const QString& folder, QString program);
  ~DataFolderLock();

  bool Acquire();
  // After a failed Acquire: which program holds the folder, for the user.
  QString HolderText() const;

 private:
  QString Reason() const;
  QString folder_;
  QString program_;
  std::unique_ptr<QLockFile> lock_;
};
