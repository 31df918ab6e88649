#pragma once
// The Modbus worker thread: opens a link, reads input registers (function code 4) over RTU or
// TCP, closes the link. Each call hands one command to the worker and waits for its result.
#include <cstdint>
#include <memory>

#include "acquisition/LinkParams.h"

class TModbus {
 public:
  TModbus();
  ~TModbus();  // terminates and joins the worker
  TModbus(const TModbus&) = delete;
  TModbus& operator=(const TModbus&) = delete;

  int OpenLink(const LinkParams& p);
  // Reads count (1..4) registers into buffer; 0 or a negative code.
  int ReadInputRegisters(uint16_t address, uint16_t count, uint16_t* buffer);
  int CloseLink();
  // Any thread: ends a connect, write or read in progress at once (the call fails with -1)
  // and makes further commands fail until Resume().
  void Abort();
  void Resume();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};
