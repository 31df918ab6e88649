#pragma once
// The protocol workers as the polling thread sees them. The program uses the TModbus and TYdn
// worker threads (MakeProtocolWorkers); tests put their own in.
#include <cstdint>
#include <memory>

#include "acquisition/LinkParams.h"

class ModbusLink {
 public:
  virtual ~ModbusLink() = default;
  virtual int OpenLink(const LinkParams& p) = 0;
  virtual int ReadInputRegisters(uint16_t address, uint16_t count, uint16_t* buffer) = 0;
  virtual int CloseLink() = 0;
  // Any thread: ends a link operation in progress at once; later calls fail until Resume().
  virtual void Abort() = 0;
  virtual void Resume() = 0;
};

class YdnLink {
 public:
  virtual ~YdnLink() = default;
  virtual int OpenLink(const LinkParams& p) = 0;
  virtual int ReadYdnValue(uint16_t field, uint16_t* buffer) = 0;
  virtual int CloseLink() = 0;
  virtual void Abort() = 0;
  virtual void Resume() = 0;
};

struct ProtocolWorkers {
  std::unique_ptr<ModbusLink> modbus;
  std::unique_ptr<YdnLink> ydn;
};

// One TModbus and one TYdn worker thread.
ProtocolWorkers MakeProtocolWorkers();
