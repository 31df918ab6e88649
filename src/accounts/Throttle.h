#pragma once
// Slowing down password guessing: after 5 failed sign-ins for a name, or from an address, each
// further attempt must wait, 1 s doubling with every failure up to 15 minutes. A success for
// the name clears its count. Kept in memory; bounded, so a flood of names cannot exhaust it.
#include <QString>
#include <functional>
#include <map>
#include <mutex>

namespace accounts {

class LoginThrottle {
 public:
  static constexpr int kFreeAttempts = 5;
  static constexpr qint64 kMaxWaitMs = 15 * 60 * 1000;
  static constexpr size_t kMaxEntries = 10000;

  // clockMs: monotonic milliseconds; injectable for tests.
  explicit LoginThrottle(std::function<qint64()> clockMs);

  // Milliseconds before name may try again from address; 0 when it may now.
  qint64 WaitMs(const QString& name, const QString& address);
  void Failed(const QString& name, const QString& address);
  void Succeeded(const QString& name, const QString& address);

 private:
  struct Entry {
    int failures = 0;
    qint64 lastFailure = 0;
  };
  qint64 WaitOf(const Entry& e, qint64 now) const;
  void Note(std::map<QString, Entry>& m, const QString& key, qint64 now);
  void Forget(std::map<QString, Entry>& m, qint64 now);

  std::function<qint64()> clock_;
  std::mutex lock_;
  std::map<QString, Entry> byName_;
  std::map<QString, Entry> byAddress_;
};

}  // namespace accounts
