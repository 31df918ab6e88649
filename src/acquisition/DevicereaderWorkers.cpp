// The polling thread with the program's protocol worker threads.
#include "acquisition/Devicereader.h"
#include "acquisition/Modbus.h"
#include "acquisition/TcpEngine.h"
#include "acquisition/Ydn.h"

namespace {

// Forwards each ModbusLink call unchanged to a TModbus worker, so the lanes see only the interface
// and tests can put other links in.
class ModbusWorker : public ModbusLink {
 public:
  int OpenLink(const LinkParams& p) override { return w_.OpenLink(p); }
  int ReadInputRegisters(uint16_t address, uint16_t count, uint16_t* buffer) override {
    return w_.ReadInputRegisters(address, count, buffer);
  }
  int CloseLink() override { return w_.CloseLink(); }
  void Abort() override { w_.Abort(); }
  void Resume() override { w_.Resume(); }

 private:
  TModbus w_;
};

class YdnWorker : public YdnLink {
 public:
  int OpenLink(const LinkParams& p) override { return w_.OpenLink(p); }
  int ReadYdnValue(uint16_t field, uint16_t* buffer) override {
    return w_.ReadYdnValue(field, buffer);
  }
  int CloseLink() override { return w_.CloseLink(); }
  void Abort() override { w_.Abort(); }
  void Resume() override { w_.Resume(); }

 private:
  TYdn w_;
};

}  // namespace

// A TCP device gets a one-off engine with tag 1, and Run is repeated with a 1000 ms wait until
// that reading finishes. A serial device gets a fresh pair of workers, which are released on
// return.
DeviceReading ReadDeviceOnce(const DeviceParams& p) {
  if (p.link.IsTcp) {
    TcpEngine engine;
    engine.Start(1, p);
    std::vector<TcpEngine::Finished> done;
    while (done.empty()) engine.Run(1000, done);  // every wait in it has a deadline
    return done.front().reading;
  }
  ProtocolWorkers fresh = MakeProtocolWorkers();
  return p.protocol == Protocol::Modbus ? ReadModbusDevice(*fresh.modbus, p)
                                        : ReadYdnDevice(*fresh.ydn, p);
}

ProtocolWorkers MakeProtocolWorkers() {
  return {std::make_unique<ModbusWorker>(), std::make_unique<YdnWorker>()};
}

// Delegates with MakeProtocolWorkers as the factory, kDefaultLanes lanes, the monotonic tick, a
// store of its own and the TCP engine on, so TCP endpoints go to the engine and serial lines to
// lanes.
TDeviceReader::TDeviceReader(IAcquisitionHost& host, QString dbPath, std::mutex& acquisitionMutex)
    : TDeviceReader(host, std::move(dbPath), acquisitionMutex, MakeProtocolWorkers, kDefaultLanes,
                    nullptr, nullptr, true) {}
