#pragma once
// A dead device is read less often: after kFailuresBeforeBackoff failed readings in a row its
// period doubles, from twice the pause interval up to a maximum; its first good answer brings
// it back to every pass.
#include <cstdint>

struct DeviceBackoff {
  static constexpr int kFailuresBeforeBackoff = 3;

  int failures = 0;       // failed readings in a row
  uint32_t periodMs = 0;  // 0: read in every pass
  uint32_t lastRead = 0;  // tick of the last reading

  // Due when its period has passed, within half a pause interval (a pass starts a little before
  // the tick the device was read at in an earlier one).
  bool Due(uint32_t now, uint32_t intervalMs) const {
    return periodMs == 0 || uint32_t(now - lastRead) + intervalMs / 2 >= periodMs;
  }
  void Record(bool ok, uint32_t now, uint32_t intervalMs, uint32_t maxMs);
};
