// Reading one device through its protocol worker: the plain reading, and absolute humidity
// with its fallback to temperature and relative humidity.
#include "acquisition/Decoding.h"
#include "acquisition/DevicereaderParams.h"

namespace {

bool IsAbsoluteHumidity(const DeviceParams& p) {
  return p.measurementType == QLatin1String("Absolute Humidity");
}

DeviceReading Decoded(const DeviceWords& words, const DeviceParams& p) {
  DeviceReading r;
  if (!DecodeValue(words, p.measurementType, p.variableType, p.displayingFormat, p.scaleDivisor,
                   r.value, r.statusText))
    r.result = kLinkError;
  return r;
}

// Reads count registers of the device's variable type; no request goes out for a type
// without a register count.
int ReadRegisters(ModbusLink& link, const DeviceParams& p, int32_t address, DeviceWords& w) {
  const int count = RegisterCount(p.variableType);
  if (count == 0) return kLinkError;
  w.fill(0);
  return link.ReadInputRegisters(uint16_t(address & 0xFFFF), uint16_t(count), w.data());
}

// Temperature then relative humidity, each a word in tenths read by read(which, words); the
// device's sentinel words end the reading with a sensor error.
template <typename ReadWord>
DeviceReading DeriveAbsoluteHumidity(ReadWord read, int32_t tempWhich, int32_t humWhich) {
  double tenths[2] = {0, 0};
  const int32_t which[2] = {tempWhich, humWhich};
  for (int i = 0; i < 2; ++i) {
    DeviceWords w{};
    const int rc = read(which[i], w);
    if (rc != 0) return {rc, {}, 0.0};
    const SensorWordCheck s = CheckSensorWord(int16_t(w[0]));
    if (s.isSentinel) return {0, s.statusText, s.value};
    tenths[i] = int16_t(w[0]) / 10.0;
  }
  return {0, QStringLiteral("OK"), AbsoluteHumidity(tenths[1], tenths[0])};
}

int ReadYdnWord(YdnLink& link, const DeviceParams& p, int32_t field, DeviceWords& w) {
  if (RegisterCount(p.variableType) == 0) return kLinkError;
  w.fill(0);
  return link.ReadYdnValue(uint16_t(field & 0xFFFF), w.data());
}

DeviceReading ReadModbusValue(ModbusLink& link, const DeviceParams& p) {
  DeviceWords w{};
  const int32_t reg = p.registerNumber;
  const int rc = ReadRegisters(link, p, reg, w);
  if (rc == 0) return Decoded(w, p);
  if (!IsAbsoluteHumidity(p)) return {rc, {}, 0.0};
  // No stored absolute humidity: derive it from the pair below it.
  auto read = [&](int32_t address, DeviceWords& words) {
    return ReadRegisters(link, p, address, words);
  };
  return DeriveAbsoluteHumidity(read, reg - 160, reg - 150);
}

DeviceReading ReadYdn(YdnLink& link, const DeviceParams& p) {
  auto read = [&](int32_t field, DeviceWords& words) { return ReadYdnWord(link, p, field, words); };
  if (IsAbsoluteHumidity(p)) return DeriveAbsoluteHumidity(read, 13, 17);
  DeviceWords w{};
  const int rc = read(p.registerNumber, w);
  if (rc != 0) return {rc, {}, 0.0};
  return Decoded(w, p);
}

}  // namespace

// Opens the link, reads, and closes it whatever the read gave; a failed open is not closed.
template <class LinkT, class Read>
static DeviceReading OverLink(LinkT& link, const DeviceParams& p, Read read) {
  const int rc = link.OpenLink(p.link);
  if (rc != 0) return {rc, {}, 0.0};
  DeviceReading r = read(link, p);
  link.CloseLink();
  return r;
}

DeviceReading ReadModbusDevice(ModbusLink& link, const DeviceParams& p) {
  return OverLink(link, p, ReadModbusValue);
}

DeviceReading ReadYdnDevice(YdnLink& link, const DeviceParams& p) {
  return OverLink(link, p, ReadYdn);
}
