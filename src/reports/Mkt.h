#pragma once
// Mean kinetic temperature: the single temperature that would age a product as much as the
// varying temperatures it met, by the Arrhenius rule with one activation energy (USP <1160>):
//   MKT = (ΔH/R) / (−ln((Σ exp(−(ΔH/R) / T_i)) / n)) − 273.15,   T_i in kelvin.
// The pharmacopoeias take ΔH = 83.144 kJ/mol, so ΔH/R = 10,000 K.
#include <optional>
#include <vector>

namespace reports {

inline constexpr double kMktActivationKelvin = 10000.0;  // ΔH/R
inline constexpr double kZeroCelsiusKelvin = 273.15;

// The mean kinetic temperature in °C of equally spaced readings in °C; none for no readings or
// a reading at or below absolute zero.
std::optional<double> MeanKineticTemperature(const std::vector<double>& celsius,
                                             double activationKelvin = kMktActivationKelvin);

}  // namespace reports
