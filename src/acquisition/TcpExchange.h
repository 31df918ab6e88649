#pragma once
// The bytes of one request to a device behind a TCP endpoint, and the judgement of the bytes
// that came back: Modbus TCP (transaction, protocol and unit checked, exceptions decoded) and
// YDN over TCP (checksum and return code checked). No I/O here.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "acquisition/ReadingPlan.h"

namespace tcpx {

// Returned by Judge while the answer is not complete yet.
inline constexpr int kNeedMore = 1;
// No answer this system asks for is longer; more is a wrong length.
inline constexpr size_t kMaxAnswer = 300;

std::vector<uint8_t> Request(const DeviceParams& p, const PlanStep& step, uint16_t transaction);

// The bytes received so far for the request of step: kNeedMore, 0 with the words stored, or the
// failure (a LinkResult code).
int Judge(const DeviceParams& p, const PlanStep& step, uint16_t transaction, const uint8_t* data,
          size_t got, DeviceWords& words);

// After a failure with this code the connection's byte stream can no longer be trusted (a late
// or partial answer may still arrive): it is closed rather than used again.
bool BreaksConnection(int result);

}  // namespace tcpx
