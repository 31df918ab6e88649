#include "acquisition/ReadingPlan.h"

#include "acquisition/YdnFrame.h"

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

}  // namespace

// No request goes out for a variable type without a register count. YDN derives an absolute
// humidity from fields 13 and 17 straight away; Modbus reads the stored value first and falls
// back to the pair 160 and 150 below it.
ReadingPlan::ReadingPlan(const DeviceParams& p, Protocol protocol) : p_(&p), protocol_(protocol) {
  if (RegisterCount(p.variableType) == 0)
    Finish({kLinkError, {}, 0.0});
  else if (protocol == Protocol::Ydn && IsAbsoluteHumidity(p))
    stage_ = Stage::Temperature;
}

bool ReadingPlan::Next(PlanStep& step) const {
  const bool ydn = protocol_ == Protocol::Ydn;
  step.count = uint16_t(RegisterCount(p_->variableType));
  switch (stage_) {
    case Stage::Plain:
      step.address = p_->registerNumber;
      return true;
    case Stage::Temperature:
      step.address = ydn ? ydn::kTemperatureField : p_->registerNumber - 160;
      return true;
    case Stage::Humidity:
      step.address = ydn ? ydn::kHumidityField : p_->registerNumber - 150;
      return true;
    case Stage::Done:
      break;
  }
  return false;
}

void ReadingPlan::Feed(int result, const DeviceWords& words) {
  switch (stage_) {
    case Stage::Plain:
      if (result == 0) return Finish(Decoded(words, *p_));
      if (protocol_ == Protocol::Modbus && IsAbsoluteHumidity(*p_)) {
        stage_ = Stage::Temperature;  // no stored absolute humidity: derive it
        return;
      }
      return Finish({result, {}, 0.0});
    case Stage::Temperature:
    case Stage::Humidity: {
      if (result != 0) return Finish({result, {}, 0.0});
      // The device's sentinel words end the reading with a sensor error.
      const SensorWordCheck s = CheckSensorWord(int16_t(words[0]));
      if (s.isSentinel) return Finish({0, s.statusText, s.value});
      const double tenths = int16_t(words[0]) / 10.0;
      if (stage_ == Stage::Temperature) {
        temperatureTenths_ = tenths;
        stage_ = Stage::Humidity;
        return;
      }
      return Finish({0, QStringLiteral("OK"), AbsoluteHumidity(tenths, temperatureTenths_)});
    }
    case Stage::Done:
      break;
  }
}

void ReadingPlan::Finish(const DeviceReading& r) {
  result_ = r;
  stage_ = Stage::Done;
}
