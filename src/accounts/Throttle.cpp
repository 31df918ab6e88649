/*
 * Counts failed sign-ins in two maps, one keyed by lower-cased name and one by address, all under
 * one mutex. Failed notes into both maps, and WaitMs returns the larger wait of the two. Succeeded
 * clears only the name's count, so the address keeps its own.
 */
#include "accounts/Throttle.h"

#include <algorithm>

namespace accounts {

LoginThrottle::LoginThrottle(std::function<qint64()> clockMs) : clock_(std::move(clockMs)) {}

qint64 LoginThrottle::WaitOf(const Entry& e, qint64 now) const {
  if (e.failures < kFreeAttempts) return 0;
  const int doublings = std::min(e.failures - kFreeAttempts, 20);
  // Example: 5 failures wait 1000 ms and 8 wait 8000 ms; at 15, 1000 << 10 = 1024000 exceeds
  // 900000, so the cap applies. Limiting doublings to 20 keeps the shift small.
  const qint64 wait = std::min<qint64>(1000LL << doublings, kMaxWaitMs);
  return std::max<qint64>(0, e.lastFailure + wait - now);
}

qint64 LoginThrottle::WaitMs(const QString& name, const QString& address) {
  std::lock_guard<std::mutex> g(lock_);
  const qint64 now = clock_();
  qint64 wait = 0;
  if (auto it = byName_.find(name.toLower()); it != byName_.end())
    wait = std::max(wait, WaitOf(it->second, now));
  if (auto it = byAddress_.find(address); it != byAddress_.end())
    wait = std::max(wait, WaitOf(it->second, now));
  return wait;
}

void LoginThrottle::Note(std::map<QString, Entry>& m, const QString& key, qint64 now) {
  // A full map is first cleared of stale entries; if it is still full, new keys go uncounted while
  // known keys still count.
  if (m.size() >= kMaxEntries && !m.count(key)) Forget(m, now);
  if (m.size() >= kMaxEntries && !m.count(key)) return;  // full of live entries: count none
  Entry& e = m[key];
  if (now - e.lastFailure > kMaxWaitMs) e.failures = 0;  // quiet for long: a fresh start
  ++e.failures;
  e.lastFailure = now;
}

// Drops entries whose failures lie so far back that they no longer slow anyone down.
void LoginThrottle::Forget(std::map<QString, Entry>& m, qint64 now) {
  std::erase_if(m, [&](const auto& kv) { return now - kv.second.lastFailure > kMaxWaitMs; });
}

void LoginThrottle::Failed(const QString& name, const QString& address) {
  std::lock_guard<std::mutex> g(lock_);
  const qint64 now = clock_();
  Note(byName_, name.toLower(), now);
  Note(byAddress_, address, now);
}

void LoginThrottle::Succeeded(const QString& name, const QString&) {
  std::lock_guard<std::mutex> g(lock_);
  byName_.erase(name.toLower());
}

}  // namespace accounts
