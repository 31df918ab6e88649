/*
 * Turns a host and port into connectable addresses with getaddrinfo: at once for a numeric host,
 * or on a detached thread for a name. Finished name answers are kept in a map keyed by host and
 * port and handed out as the same shared Lookup.
 */
#include <netdb.h>

#include <cstring>
#include <thread>

#include "acquisition/TcpResolver.h"

namespace {

std::vector<sockaddr_storage> AddressesOf(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  std::vector<sockaddr_storage> out;
  const std::string service = std::to_string(port);
  // A failed lookup yields an empty list, which Numeric reads as "not numeric".
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) return out;
  for (addrinfo* a = list; a; a = a->ai_next) {
    // An address that does not fit sockaddr_storage is skipped.
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage s{};
    std::memcpy(&s, a->ai_addr, a->ai_addrlen);
    out.push_back(s);
  }
  ::freeaddrinfo(list);
  return out;
}

}  // namespace

bool TcpResolver::Numeric(const std::string& host, int port, std::vector<sockaddr_storage>& out) {
  out = AddressesOf(host, port, AI_NUMERICHOST);
  return !out.empty();
}

socklen_t TcpResolver::Length(const sockaddr_storage& a) {
  return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

std::shared_ptr<Lookup> TcpResolver::Begin(const std::string& host, int port,
                                           std::function<void()> onDone) {
  const std::string key = host + "|" + std::to_string(port);
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> g(mutex_);
  auto it = kept_.find(key);
  // A kept answer is reused only when done, younger than kKeepMs and non-empty, so an empty answer
  // is looked up again on the next Begin.
  if (it != kept_.end() && it->second.lookup->Done() &&
      now - it->second.at < std::chrono::milliseconds(kKeepMs) &&
      !it->second.lookup->addresses.empty())
    return it->second.lookup;
  if (it != kept_.end() && !it->second.lookup->Done()) return it->second.lookup;  // under way
  auto lookup = std::make_shared<Lookup>();
  kept_[key] = {lookup, now};
  // The thread holds its own reference to the Lookup, and stores done with release after the
  // addresses, so a reader whose Done returns true sees them.
  std::thread([lookup, host, port, onDone = std::move(onDone)] {
    lookup->addresses = AddressesOf(host, port, 0);
    lookup->done.store(true, std::memory_order_release);
    onDone();
  }).detach();
  return lookup;
}
