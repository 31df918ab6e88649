#pragma once
// Addresses of a TCP endpoint for the engine. A numeric address is read at once; a name is
// looked up on a short-lived helper thread (the system's resolver cannot be waited on without
// blocking), and its answer is kept for a minute so that a pass does not look a name up again
// for every device behind it.
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Lookup {
  bool Done() const { return done.load(std::memory_order_acquire); }
  std::vector<sockaddr_storage> addresses;  // read once Done
  std::atomic<bool> done{false};
};

class TcpResolver {
 public:
  static constexpr int kKeepMs = 60000;

  // True for a numeric address (out filled); false for a name.
  static bool Numeric(const std::string& host, int port, std::vector<sockaddr_storage>& out);
  // The length of the address for connect.
  static socklen_t Length(const sockaddr_storage& a);
  // Looks the name up; onDone runs on the helper thread when the answer is in. A name looked up
  // within the last minute is answered from memory (Done at once).
  std::shared_ptr<Lookup> Begin(const std::string& host, int port, std::function<void()> onDone);

 private:
  struct Kept {
    std::shared_ptr<Lookup> lookup;
    std::chrono::steady_clock::time_point at;
  };
  std::mutex mutex_;
  std::map<std::string, Kept> kept_;
};
