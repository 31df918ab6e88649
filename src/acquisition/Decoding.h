#pragma once
// Turning the raw words of a device answer into a value and a status text, and the values
// derived from them (absolute humidity from temperature and relative humidity).
#include <QString>
#include <array>
#include <cstdint>

// Up to four 16-bit words of one answer, first word first.
using DeviceWords = std::array<uint16_t, 4>;

// Variable type codes in match order: the first code that starts the record's text wins.
enum class VariableType { None, b, W, I, L1, L2, L3, LL2, R1, R2, R3, D1, D2, D3 };

VariableType MatchVariableType(const QString& text);
// Registers to request for a variable type text: 1, 2 or 4, or 0 when no code matches.
int RegisterCount(const QString& variableType);
// 1000, 100 or 10 for the displaying formats "0", "0.0" and "0.00", else 1.
int ScaleDivisor(const QString& displayingFormat);

// Decodes words into value and statusText: the sensor sentinels of the measurement type first,
// then the variable type's conversion, then rounding through the displaying format. Returns
// false (value and text untouched) when the words hold no number: no code matches, or a float
// is not finite. The caller reports that as a failed reading.
bool DecodeValue(const DeviceWords& words, const QString& measurementType,
                 const QString& variableType, const QString& displayingFormat, int scaleDivisor,
                 double& value, QString& statusText);

// Absolute humidity in g/m³ from relative humidity (%) and temperature (°C), truncated to three
// decimals.
double AbsoluteHumidity(double relativeHumidity, double temperature);

// Device sentinel word of an absolute-humidity fallback reading (temperature or humidity word):
// 9999 and 9998 mark a sensor error and a sensor communication error.
struct SensorWordCheck {
  bool isSentinel = false;
  double value = 0.0;
  QString statusText;
};
SensorWordCheck CheckSensorWord(int16_t word);
