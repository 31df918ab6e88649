/*
 * Each failure from the third on doubles the reading period, clamped between intervalMs and maxMs;
 * any success resets it.
 */
#include "acquisition/DeviceBackoff.h"

#include <algorithm>

void DeviceBackoff::Record(bool ok, uint32_t now, uint32_t intervalMs, uint32_t maxMs) {
  lastRead = now;
  if (ok) {
    failures = 0;
    periodMs = 0;
    return;
  }
  if (++failures < kFailuresBeforeBackoff) return;
  const uint32_t doubled = periodMs == 0 ? 2 * intervalMs : 2 * periodMs;
  periodMs = std::max(std::min(doubled, maxMs), intervalMs);
  // Example: interval 2000 with max 3000 clamps to 3000, which still backs off.
  if (periodMs == intervalMs) periodMs = 0;  // a maximum below two intervals: no back-off
}
