/*
 * Makes only the first running copy of the program hold a lock file in the temporary directory and
 * listen on a local socket of the same name. A later copy fails Acquire and can call
 * RequestRestore, which sends kRestoreMessage as one line; the first copy turns each such line
 * into RestoreRequested.
 */
#include "desktop/shell/SingleInstance.h"

#include <QDir>
#include <QLocalSocket>

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() { server_.close(); }

bool SingleInstance::Acquire() {
  lock_ = std::make_unique<QLockFile>(QDir(QDir::tempPath()).filePath(name_ + ".lock"));
  lock_->setStaleLockTime(0);  // stale only when its owner no longer runs
  // tryLock(0) does not wait; on failure the lock object is dropped, leaving the lock with the
  // running copy.
  if (!lock_->tryLock(0)) {
    lock_.reset();
    return false;
  }
  QLocalServer::removeServer(name_);  // left over by a copy that crashed
  // UserAccessOption limits the socket to the same user.
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, &SingleInstance::OnNewConnection);
  server_.listen(name_);
  return true;
}

bool SingleInstance::RequestRestore(int timeoutMs) {
  QLocalSocket s;
  s.connectToServer(name_);
  // The result is true once connected, even if the write is not confirmed within the timeout.
  if (!s.waitForConnected(timeoutMs)) return false;
  s.write(kRestoreMessage);
  s.write("\n");
  s.waitForBytesWritten(timeoutMs);
  s.disconnectFromServer();
  return true;
}

void SingleInstance::OnNewConnection() {
  // Each connection is read line by line as data arrives and deletes itself after the peer
  // disconnects.
  while (QLocalSocket* c = server_.nextPendingConnection()) {
    connect(c, &QLocalSocket::readyRead, this, [this, c] {
      while (c->canReadLine()) {
        if (c->readLine().trimmed() == kRestoreMessage) emit RestoreRequested();
      }
    });
    connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
  }
}
