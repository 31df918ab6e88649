/*
 * Holds the simulated devices' register sources, answering units, faults and request counts. A
 * register is looked up first in the unit's own map, then in the shared one. Its Source is
 * evaluated at the given seconds into a 16-bit word or half of a float. AbsHumidity sources read
 * other registers through the same path.
 */
#include "SimModel.h"

#include <bit>
#include <cmath>
#include <numbers>

namespace sim {
namespace {

constexpr double kMinutes10 = 600.0;

Source Const(double v) {
  return {Source::Kind::Const, Source::Part::Word, v, 0, 0};
}
Source Sine(double mean, double amplitude, double period) {
  return {Source::Kind::Sine, Source::Part::Word, mean, amplitude, period};
}

// Absolute humidity in g/m³ from relative humidity (%) and temperature (°C).
double AbsoluteHumidity(double rh, double t) {
  // For example, rh 45 and t 21 give about 8.24 g/m³, which Evaluate stores as 824.
  return 6.11 * std::exp(17.67 * t / (t + 243.5)) * rh * 2.1674 / (t + 273.15);
}

uint16_t ToWord(double v) {
  // Goes through int32 so negatives wrap: -35 becomes 0xFFDD.
  return static_cast<uint16_t>(static_cast<int32_t>(std::lround(v)));
}

}  // namespace

void Model::LoadDefaultMap() {
  const Source temperature = Sine(210, 30, kMinutes10);  // 21.0 ± 3.0 °C in tenths
  const Source humidity = Sine(450, 100, kMinutes10);    // 45 ± 10 % in tenths
  SetRegister(-1, 0, temperature);
  SetRegister(-1, 1, humidity);
  SetFloatRegister(-1, 2, Sine(21.0, 3.0, kMinutes10));
  SetRegister(-1, 10, {Source::Kind::Ramp, Source::Part::Word, 0, 4095, 1});
  SetRegister(-1, 20, Const(350));
  SetRegister(-1, 30, Const(9999));
  SetRegister(-1, 31, Const(9998));
  SetRegister(-1, 40, temperature);
  SetRegister(-1, 50, humidity);
  // Reads temperature from register 0 and humidity from register 1.
  SetRegister(-1, 200, {Source::Kind::AbsHumidity, Source::Part::Word, 0, 1, 0});
}

void Model::ClearRegisters() {
  shared_.clear();
  perUnit_.clear();
}

void Model::SetRegister(int unit, int reg, const Source& s) {
  (unit < 0 ? shared_ : perUnit_[unit])[reg] = s;
}

void Model::SetFloatRegister(int unit, int reg, Source s) {
  s.part = Source::Part::FloatHigh;
  SetRegister(unit, reg, s);
  s.part = Source::Part::FloatLow;
  SetRegister(unit, reg + 1, s);
}

bool Model::Answers(int unit) const {
  if (unit < 0 || unit >= kUnits) return false;
  // An empty set means 1..247; ids outside 0..255 never answer.
  return units_.empty() ? unit >= 1 && unit <= 247 : units_.count(unit) > 0;
}

const Source* Model::Find(int unit, int reg) const {
  // A unit's own entry hides the shared one for that register only.
  if (auto u = perUnit_.find(unit); u != perUnit_.end()) {
    if (auto r = u->second.find(reg); r != u->second.end()) return &r->second;
  }
  auto r = shared_.find(reg);
  return r == shared_.end() ? nullptr : &r->second;
}

double Model::Evaluate(int unit, const Source& s, double seconds, int depth) const {
  switch (s.kind) {
    case Source::Kind::Const:
      return s.a;
    case Source::Kind::Ramp: {
      const double span = s.b - s.a + 1;
      // For 0..4095 at 1 per second, 5000 s gives fmod 904.
      return span <= 0 ? s.a : s.a + std::floor(std::fmod(seconds * s.c, span));
    }
    case Source::Kind::Sine:
      // A non-positive period gives the mean instead of dividing by zero.
      return s.c <= 0 ? s.a : s.a + s.b * std::sin(2 * std::numbers::pi * seconds / s.c);
    case Source::Kind::AbsHumidity: {
      // Nested reads carry depth + 1, so a source referring back to itself gets no value after
      // depth 4, and that reads as 0 here.
      const auto t = Word(unit, static_cast<int>(s.a), seconds, depth + 1);
      const auto rh = Word(unit, static_cast<int>(s.b), seconds, depth + 1);
      if (!t || !rh) return 0;
      return 100 * AbsoluteHumidity(*rh / 10.0, static_cast<int16_t>(*t) / 10.0);
    }
  }
  return 0;
}

std::optional<uint16_t> Model::Word(int unit, int reg, double seconds, int depth) const {
  const Source* s = Find(unit, reg);
  if (s == nullptr || depth > 4) return std::nullopt;
  const double v = Evaluate(unit, *s, seconds, depth);
  if (s->part == Source::Part::Word) return ToWord(v);
  // For example, 21.0f is 0x41A80000: FloatHigh gives 0x41A8 and FloatLow gives 0x0000.
  const auto bits = std::bit_cast<uint32_t>(static_cast<float>(v));
  return static_cast<uint16_t>(s->part == Source::Part::FloatHigh ? bits >> 16 : bits & 0xFFFF);
}

std::optional<uint16_t> Model::Register(int unit, int reg, double seconds) const {
  return Word(unit, reg, seconds, 0);
}

}  // namespace sim
