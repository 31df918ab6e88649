/*
 * Hands each public call to a LinkWorker as a command word. The lambda given to Execute stores
 * that command's arguments in Impl, and the worker thread then runs Perform with the command.
 * Perform lets PerformLinkCommand deal with the command and supplies Read for kCommandRead. Read
 * picks TCP or RTU framing from the link. Abort and Resume act on the LinkAbort that the worker
 * also holds, so they work from any thread.
 */
#include "acquisition/Modbus.h"

#include <array>

#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"
#include "acquisition/LinkWorker.h"
#include "acquisition/ModbusFrame.h"

namespace {
constexpr uint16_t kCommandRead = modbus::kReadInputRegisters;
}

struct TModbus::Impl {
  LinkAbort abort;
  // Parameters of the next command, written by the caller before the command word.
  LinkParams params;
  uint16_t address = 0;
  uint16_t count = 0;
  // Points into the caller's storage. The caller waits in Execute for the result, so the pointer
  // stays valid while the worker writes through it.
  uint16_t* buffer = nullptr;
  // Declared last: destroyed (joined) first, while the rest is still alive.
  LinkWorker worker{"Modbus", abort, [this](uint16_t c, Link& link) { return Perform(c, link); }};

  int Perform(uint16_t command, Link& link);
  int Read(Link& link);
  int ReadTcp(Link& link);
  int ReadRtu(Link& link);
};

int TModbus::Impl::Perform(uint16_t command, Link& link) {
  return PerformLinkCommand(command, kCommandRead, link, abort, params,
                            [this](Link& l) { return Read(l); });
}

int TModbus::Impl::Read(Link& link) {
  // These are checked before any byte goes out: a count of 0, a count above 125, or no buffer
  // gives kLinkError.
  if (count == 0 || count > modbus::kMaxRegisterCount || buffer == nullptr) return kLinkError;
  return link.IsTcp() ? ReadTcp(link) : ReadRtu(link);
}

int TModbus::Impl::ReadTcp(Link& link) {
  const auto request = modbus::TcpRequest(link.Params().UnitId, address, count);
  if (int r = link.Send(request.data(), request.size())) return r;
  // 300 bytes holds the largest answer: 125 registers are 9 + 250 = 259 bytes over TCP and 5 + 250
  // = 255 over RTU.
  std::array<uint8_t, 300> answer{};
  const size_t expected = modbus::TcpAnswerLength(count);
  size_t got = 0;
  // Lets Receive stop before the expected length once the MBAP length field shows a shorter frame,
  // such as an exception answer.
  const auto endsShort = [expected](const uint8_t* data, size_t n) {
    return modbus::TcpFrameEndsShort(data, n, expected);
  };
  if (int r = link.Receive(answer.data(), expected, &got, endsShort)) return r;
  modbus::ParseTcpAnswer(answer.data(), count, buffer);
  return kLinkOk;
}

int TModbus::Impl::ReadRtu(Link& link) {
  if (!link.SerialOpen()) return kLinkError;
  const auto request = modbus::RtuRequest(link.Params().UnitId, address, count);
  if (int r = link.Send(request.data(), request.size())) return r;
  std::array<uint8_t, 300> answer{};
  size_t got = 0;
  // An exception answer ends the wait as soon as it is complete.
  const int r = link.Receive(answer.data(), modbus::RtuAnswerLength(count), &got,
                             modbus::RtuExceptionComplete);
  // A timeout is not final here: the bytes that did arrive, possibly none, go to RtuAnswerResult.
  // It turns 0 bytes into kLinkTimeout and a short frame into kLinkWrongLength.
  if (r != kLinkOk && r != kLinkTimeout) return r;
  return modbus::RtuAnswerResult(answer.data(), got, link.Params().UnitId, count, buffer);
}

TModbus::TModbus() : d_(std::make_unique<Impl>()) {}

TModbus::~TModbus() = default;

int TModbus::OpenLink(const LinkParams& p) {
  return d_->worker.Execute(kCommandOpenLink, [&] { d_->params = p; });
}

int TModbus::ReadInputRegisters(uint16_t address, uint16_t count, uint16_t* buffer) {
  return d_->worker.Execute(kCommandRead, [&] {
    d_->address = address;
    d_->count = count;
    d_->buffer = buffer;
  });
}

int TModbus::CloseLink() {
  return d_->worker.Execute(kCommandCloseLink);
}

void TModbus::Abort() {
  d_->abort.Trigger();
}

void TModbus::Resume() {
  d_->abort.Clear();
}
