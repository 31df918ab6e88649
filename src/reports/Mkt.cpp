#include "reports/Mkt.h"

#include <cmath>

namespace reports {

std::optional<double> MeanKineticTemperature(const std::vector<double>& celsius,
                                             double activationKelvin) {
  if (celsius.empty()) return std::nullopt;
  // The terms are tiny (e^-34 near 20 °C) but well inside double's range; summing them in a
  // long double keeps months of readings exact to far below a hundredth of a degree.
  long double sum = 0;
  for (double c : celsius) {
    const double kelvin = c + kZeroCelsiusKelvin;
    if (!(kelvin > 0)) return std::nullopt;
    sum += std::exp(-(long double)activationKelvin / kelvin);
  }
  const long double mean = sum / (long double)celsius.size();
  return double((long double)activationKelvin / -std::log(mean) - kZeroCelsiusKelvin);
}

}  // namespace reports
