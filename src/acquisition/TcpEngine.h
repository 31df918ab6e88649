#pragma once
// Reads devices behind TCP endpoints side by side in one thread. Every connection is a
// non-blocking socket in one readiness set and every wait a deadline, so a black-holed or mute
// endpoint costs the others nothing and the thread count does not grow with the endpoints.
// One conversation is one device reading: a connection (a kept one when the device keeps it
// open), the reading plan's requests in turn, one request in flight at a time, and the close.
// Used by one thread, except Wake. Platform part: TcpEnginePosix.cpp (epoll).
#include <cstdint>
#include <memory>
#include <vector>

#include "acquisition/DevicereaderParams.h"

class TcpEngine {
 public:
  struct Finished {
    uint64_t tag = 0;
    DeviceReading reading;
  };
  // A kept connection that no reading used for this long is closed.
  static constexpr int kIdleCloseMs = 120000;

  TcpEngine();
  ~TcpEngine();
  TcpEngine(const TcpEngine&) = delete;
  TcpEngine& operator=(const TcpEngine&) = delete;

  // Begins a reading of the device p (its host, port, timeout and KeepOpen); its result comes
  // out of Run with the tag. One reading per endpoint at a time: a second one fails at once.
  void Start(uint64_t tag, const DeviceParams& p);
  // Runs the conversations for up to timeoutMs, less when a reading ends or Wake is called;
  // appends the readings that ended to done.
  void Run(int timeoutMs, std::vector<Finished>& done);
  // Any thread: ends the current or next Run early.
  void Wake();
  int Active() const;  // readings in progress
  // Drops every reading in progress (no result) and closes every connection.
  void CloseAll();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
