#pragma once
// The service manager's side of sd_notify: a datagram socket in a folder of its own, whose path
// goes to the process under test as NOTIFY_SOCKET. Keeps every message in arrival order.
#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <vector>

class NotifySocket {
 public:
  NotifySocket();
  ~NotifySocket();
  bool ok() const { return fd_ >= 0; }
  QString path() const { return path_; }

  // Reads what has arrived, waiting up to waitMs for the first datagram.
  void Poll(int waitMs = 0);
  // Polls until one message satisfies pred or timeoutMs passes (events are processed meanwhile).
  bool WaitFor(const std::function<bool(const QByteArray&)>& pred, int timeoutMs);
  // Messages with this assignment ("STATUS=..."): their values in order.
  std::vector<QByteArray> Values(const QByteArray& name) const;
  int Count(const QByteArray& line) const;  // messages holding exactly this line
  const std::vector<QByteArray>& Messages() const { return messages_; }
  void Clear() { messages_.clear(); }

 private:
  QTemporaryDir dir_;
  QString path_;
  int fd_ = -1;
  std::vector<QByteArray> messages_;
};
