/*
 * Request picks the protocol from the device parameters. Judge is called after every received
 * piece with the whole buffer so far, so each check must hold for a partial answer: it returns
 * kNeedMore until the frame's length is known and reached, and only then tests contents.
 */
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
  // The frame length is these 6 bytes plus the length field in bytes 4-5: a field of 5 gives an
  // 11-byte frame.
  constexpr size_t kHeader = 6;  // transaction, protocol, length
  if (got < kHeader + 2) return kNeedMore;
  const size_t frame = kHeader + Word(in + 4);
  // The shortest valid frame has the header, the unit and the function: 8 bytes.
  if (frame < kHeader + 2 || frame > kMaxAnswer) return kLinkWrongLength;
  if (got < frame) return kNeedMore;
  if (got > frame) return kLinkWrongLength;
  if (Word(in) != transaction) return kLinkWrongTransaction;
  if (Word(in + 2) != 0 || in[6] != p.link.UnitId) return kLinkWrongAddress;
  const uint8_t function = in[7];
  // An exception answer carries the unit, the function with 0x80 set, and one code byte, so its
  // frame is exactly 9 bytes.
  if (function == (modbus::kReadInputRegisters | 0x80))
    return frame == kHeader + 3 ? ModbusExceptionResult(in[8]) : kLinkWrongLength;
  if (function != modbus::kReadInputRegisters) return kLinkWrongAddress;
  // The byte count in in[8] must be 2 per requested register.
  if (frame != modbus::TcpAnswerLength(step.count) || in[8] != 2 * step.count)
    return kLinkWrongLength;
  modbus::ParseTcpAnswer(in, step.count, words.data());
  return kLinkOk;
}

// The answer ends with CR; a return-code answer carries no INFO and ends sooner.
int JudgeYdn(const DeviceParams& p, const PlanStep& step, const uint8_t* in, size_t got,
             DeviceWords& words) {
  const void* cr = std::memchr(in, '\r', got);
  // With no CR yet, a buffer already as long as a full answer can no longer end correctly.
  if (!cr) return got >= ydn::kAnswerLength ? kLinkWrongLength : kNeedMore;
  const size_t length = size_t(static_cast<const uint8_t*>(cr) - in) + 1;
  // Bytes after the CR make the answer too long.
  if (length != got) return kLinkWrongLength;
  return ydn::AnswerResult(reinterpret_cast<const char*>(in), got, p.link.UnitId,
                           uint16_t(step.address), &words[0]);
}

}  // namespace

std::vector<uint8_t> Request(const DeviceParams& p, const PlanStep& step, uint16_t transaction) {
  if (p.protocol == Protocol::Ydn) {
    const auto r = ydn::Request(p.link.UnitId);
    return {r.begin(), r.end()};
  }
  auto r = modbus::TcpRequest(p.link.UnitId, uint16_t(step.address & 0xFFFF), step.count);
  // The transaction goes into bytes 0-1 high byte first: 0x0102 gives 0x01, 0x02.
  r[0] = uint8_t(transaction >> 8);
  r[1] = uint8_t(transaction & 0xFF);
  return {r.begin(), r.end()};
}

int Judge(const DeviceParams& p, const PlanStep& step, uint16_t transaction, const uint8_t* data,
          size_t got, DeviceWords& words) {
  // Checked before either protocol parses the buffer.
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
