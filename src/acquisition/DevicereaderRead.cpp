// Reading one device through a blocking protocol worker: the link is opened, the plan's
// requests go out in turn, and the link is closed whatever they gave.
#include "acquisition/DevicereaderParams.h"
#include "acquisition/ReadingPlan.h"

namespace {

template <class LinkT, class Ask>
DeviceReading OverLink(LinkT& link, const DeviceParams& p, Protocol protocol, Ask ask) {
  const int rc = link.OpenLink(p.link);
  if (rc != 0) return {rc, {}, 0.0};  // a failed open is not closed
  ReadingPlan plan(p, protocol);
  PlanStep step;
  while (plan.Next(step)) {
    DeviceWords w{};
    const int r = ask(step, w);
    plan.Feed(r, w);
  }
  link.CloseLink();
  return plan.Result();
}

}  // namespace

DeviceReading ReadModbusDevice(ModbusLink& link, const DeviceParams& p) {
  return OverLink(link, p, Protocol::Modbus, [&](const PlanStep& s, DeviceWords& w) {
    return link.ReadInputRegisters(uint16_t(s.address & 0xFFFF), s.count, w.data());
  });
}

DeviceReading ReadYdnDevice(YdnLink& link, const DeviceParams& p) {
  return OverLink(link, p, Protocol::Ydn, [&](const PlanStep& s, DeviceWords& w) {
    return link.ReadYdnValue(uint16_t(s.address & 0xFFFF), w.data());
  });
}
