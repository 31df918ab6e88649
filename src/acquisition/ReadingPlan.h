#pragma once
// The requests one device reading is made of, and the reading they give. A plain reading is one
// request; an absolute humidity that the device does not store is derived from temperature and
// relative humidity, two more requests. The plan does no I/O: a blocking worker and the TCP
// engine both ask it what to read next and feed it the answers.
#include <cstdint>

#include "acquisition/Decoding.h"
#include "acquisition/DevicereaderParams.h"

struct PlanStep {
  int32_t address = 0;  // a Modbus register (its low 16 bits go out) or a YDN field
  uint16_t count = 0;   // registers; a YDN request reads one field
};

class ReadingPlan {
 public:
  // protocol: how the device is spoken to (a blocking worker knows it by its kind).
  ReadingPlan(const DeviceParams& p, Protocol protocol);

  // The next request; false once the reading is over (then Result() holds).
  bool Next(PlanStep& step) const;
  // The answer to the step Next gave: result 0 with the words, or the failing code.
  void Feed(int result, const DeviceWords& words);
  const DeviceReading& Result() const { return result_; }

 private:
  enum class Stage { Plain, Temperature, Humidity, Done };
  void Finish(const DeviceReading& r);

  const DeviceParams* p_;
  Protocol protocol_;
  Stage stage_ = Stage::Plain;
  double temperatureTenths_ = 0;
  DeviceReading result_;
};
