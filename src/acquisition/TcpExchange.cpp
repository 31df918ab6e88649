#include "acquisition/TcpExchange.h"

#include <cstring>

#include "acquisition/LinkParams.h"
#include "acquisition/ModbusFrame.h"
#include "acquisition/YdnFrame.h"

namespace tcpx {
namespace {

uint16_t Word(const uint8_t* at) {
  return uint16_t((at[0] << 8) | at[1]);
}

int JudgeModbus(const DeviceParams& p, const PlanStep& step, uint16_t transaction,
                const uint8_t* in, size_t got, DeviceWords& words) {
  constexpr size_t kHeader = 6;  // transaction, protocol, length
  if (got < kHeader + 2) return kNeedMore;
  const size_t frame = kHeader + Word(in + 4);
  if (frame < kHeader + 2 || frame > kMaxAnswer) return kLinkWrongLength;
  if (got < frame) return kNeedMore;
  if (got > frame) return kLinkWrongLength;
  if (Word(in) != transaction) return kLinkWrongTransaction;
  if (Word(in + 2) != 0 || in[6] != p.link.UnitId) return kLinkWrongAddress;
  const uint8_t function = in[7];
  if (function == (modbus::kReadInputRegisters | 0x80))
    return frame == kHeader + 3 ? ModbusExceptionResult(in[8]) : kLinkWrongLength;
  if (function != modbus::kReadInputRegisters) return kLinkWrongAddress;
  if (frame != modbus::TcpAnswerLength(step.count) || in[8] != 2 * step.count)
    return kLinkWrongLength;
  modbus::ParseTcpAnswer(in, step.count, words.data());
  return kLinkOk;
}

int HexByte(const uint8_t* at) {
  int v = 0;
  for (int i = 0; i < 2; ++i) {
    const char c = char(at[i]);
    const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// "~", version, address, CID1, RTN (positions 7-8), length, INFO, checksum, CR. An answer with a
// return code other than 00 may carry no INFO and so be shorter.
int JudgeYdn(const DeviceParams& p, const PlanStep& step, const uint8_t* in, size_t got,
             DeviceWords& words) {
  const void* cr = std::memchr(in, '\r', got);
  if (!cr) return got >= ydn::kAnswerLength ? kLinkWrongLength : kNeedMore;
  const size_t length = size_t(static_cast<const uint8_t*>(cr) - in) + 1;
  if (length != got) return kLinkWrongLength;
  const int rtn = length >= 9 && in[0] == '~' ? HexByte(in + 7) : -1;
  if (rtn > 0 && HexByte(in + 3) == p.link.UnitId) return YdnReturnResult(rtn);
  if (length != ydn::kAnswerLength) return kLinkWrongLength;
  if (ydn::ParseAnswer(reinterpret_cast<const char*>(in), uint16_t(step.address), &words[0]) != 0)
    return kLinkBadCheck;
  if (HexByte(in + 3) != p.link.UnitId) return kLinkWrongAddress;
  return kLinkOk;
}

}  // namespace

std::vector<uint8_t> Request(const DeviceParams& p, const PlanStep& step, uint16_t transaction) {
  if (p.protocol == Protocol::Ydn) {
    const auto r = ydn::Request(p.link.UnitId);
    return {r.begin(), r.end()};
  }
  auto r = modbus::TcpRequest(p.link.UnitId, uint16_t(step.address & 0xFFFF), step.count);
  r[0] = uint8_t(transaction >> 8);
  r[1] = uint8_t(transaction & 0xFF);
  return {r.begin(), r.end()};
}

int Judge(const DeviceParams& p, const PlanStep& step, uint16_t transaction, const uint8_t* data,
          size_t got, DeviceWords& words) {
  if (got > kMaxAnswer) return kLinkWrongLength;
  if (p.protocol == Protocol::Ydn) return JudgeYdn(p, step, data, got, words);
  return JudgeModbus(p, step, transaction, data, got, words);
}

bool BreaksConnection(int result) {
  return result == kLinkTimeout || result == kLinkWrongLength || result == kLinkBadCheck ||
         result == kLinkWrongTransaction || result == kLinkClosed || result == kLinkError ||
         result == kLinkWrongAddress;
}

}  // namespace tcpx
