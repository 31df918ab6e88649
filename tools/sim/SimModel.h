#pragma once
// What the simulated devices hold: which unit ids answer, the input registers of each unit
// (shared ones and per-unit overrides, computed from the time since start) and the faults to
// inject per unit.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>

namespace sim {

// How a register's value is made. Values are in register units (tenths for temperatures).
struct Source {
  enum class Kind { Const, Ramp, Sine, AbsHumidity };
  enum class Part { Word, FloatHigh, FloatLow };  // a 16-bit word, or half of an IEEE single
  Kind kind = Kind::Const;
  Part part = Part::Word;
  // Const: a. Ramp: from a to b, c per second, wrapping. Sine: mean a, amplitude b, period c s.
  // AbsHumidity: temperature register a and humidity register b (tenths), result × 100.
  double a = 0, b = 0, c = 0;
};

struct Faults {
  bool silent = false;           // no answer at all
  bool badChecksum = false;      // RTU CRC or YDN checksum off
  bool lowerCase = false;        // YDN answer in lower case, its checksum right for those chars
  bool closeConnection = false;  // TCP: drop the connection instead of answering
  int delayMs = 0;               // answer this late
  int splitMs = -1;              // answer in two parts this far apart (-1: whole)
  int exception = 0;             // Modbus exception code instead of the answer
  int truncate = 0;              // bytes cut off the end
  int extra = 0;                 // bytes added at the end
  bool wrongUnit = false;        // answer as another unit (the next id)
  int returnCode = 0;            // YDN: answer with this RTN and no INFO
};

// The unit id a faulty device answers as instead of its own.
inline int OtherUnit(int unit) {
  return unit % 247 + 1;
}

class Model {
 public:
  static constexpr int kUnits = 256;

  Model() { LoadDefaultMap(); }

  void LoadDefaultMap();
  void ClearRegisters();
  // unit -1: the shared map every unit sees unless it has its own entry.
  void SetRegister(int unit, int reg, const Source& s);
  // A float occupies reg (high word) and reg + 1 (low word).
  void SetFloatRegister(int unit, int reg, Source s);
  std::optional<uint16_t> Register(int unit, int reg, double seconds) const;

  void SetUnits(std::set<int> units) { units_ = std::move(units); }
  void AnswerAllUnits() { units_.clear(); }
  bool Answers(int unit) const;

  Faults& FaultsOf(int unit) { return faults_.at(static_cast<size_t>(unit)); }
  const Faults& FaultsOf(int unit) const { return faults_.at(static_cast<size_t>(unit)); }
  void ClearFaults(int unit) { FaultsOf(unit) = Faults{}; }

  // Requests answered per unit, for tests that check whether anything was asked.
  void CountRequest(int unit) { ++requests_.at(static_cast<size_t>(unit)); }
  int Requests(int unit) const { return requests_.at(static_cast<size_t>(unit)); }

 private:
  const Source* Find(int unit, int reg) const;
  double Evaluate(int unit, const Source& s, double seconds, int depth) const;
  std::optional<uint16_t> Word(int unit, int reg, double seconds, int depth) const;

  std::map<int, Source> shared_;
  std::map<int, std::map<int, Source>> perUnit_;
  std::set<int> units_;  // empty: 1..247
  std::array<Faults, kUnits> faults_{};
  std::array<int, kUnits> requests_{};
};

}  // namespace sim
