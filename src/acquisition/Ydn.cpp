/*
 * Runs YDN reads on a LinkWorker thread. Each public call hands a command to the worker through
 * Execute, with a lambda that stores its arguments in Impl, and the worker passes each command to
 * Perform. Perform lets PerformLinkCommand handle it, with Read supplied for the read command.
 * Read sends the request and takes the answer: over TCP a fixed-length answer checked by
 * ParseAnswer, and over serial one that may end short and is judged by AnswerResult. Abort and
 * Resume set and clear the LinkAbort shared by the worker's sleeps and waits.
 */
#include "acquisition/Ydn.h"

#include <array>

#include "acquisition/Link.h"
#include "acquisition/LinkAbort.h"
#include "acquisition/LinkWorker.h"
#include "acquisition/YdnFrame.h"

namespace {
constexpr uint16_t kCommandRead = 1;
// Pause before and after every serial write: the converters need the line quiet around a frame.
constexpr int kSerialPauseMs = 109;
}  // namespace

struct TYdn::Impl {
  LinkAbort abort;
  LinkParams params;
  uint16_t field = 0;
  // Where the read word goes; set by ReadYdnValue, and a read with it null fails before anything
  // is sent.
  uint16_t* buffer = nullptr;
  // Declared last: destroyed (joined) first, while the rest is still alive.
  LinkWorker worker{"Ydn", abort, [this](uint16_t c, Link& link) { return Perform(c, link); }};

  int Perform(uint16_t command, Link& link);
  int Send(Link& link);
  int Read(Link& link);
  int ReadSerial(Link& link);
};

int TYdn::Impl::Perform(uint16_t command, Link& link) {
  return PerformLinkCommand(command, kCommandRead, link, abort, params,
                            [this](Link& l) { return Read(l); });
}

int TYdn::Impl::Send(Link& link) {
  const auto request = ydn::Request(link.Params().UnitId);
  const auto bytes = reinterpret_cast<const uint8_t*>(request.data());
  if (link.IsTcp()) return link.Send(bytes, request.size());
  // Each pause checks the abort: a triggered abort fails the call before or after the write.
  if (!abort.Sleep(kSerialPauseMs)) return kLinkError;
  const int r = link.Send(bytes, request.size());
  if (!abort.Sleep(kSerialPauseMs)) return kLinkError;
  return r;
}

int TYdn::Impl::Read(Link& link) {
  if (buffer == nullptr) return kLinkError;
  if (!link.IsTcp()) return ReadSerial(link);
  if (int r = Send(link)) return r;
  std::array<uint8_t, ydn::kAnswerLength> answer{};
  size_t got = 0;
  // No endsShort over TCP, so a short frame is not seen as complete and ends as a non-OK Receive
  // result.
  if (int r = link.Receive(answer.data(), answer.size(), &got)) return r;
  return ydn::ParseAnswer(reinterpret_cast<const char*>(answer.data()), field, buffer);
}

TYdn::TYdn() : d_(std::make_unique<Impl>()) {}

TYdn::~TYdn() = default;

int TYdn::OpenLink(const LinkParams& p) {
  return d_->worker.Execute(kCommandOpenLink, [&] { d_->params = p; });
}

int TYdn::ReadYdnValue(uint16_t field, uint16_t* buffer) {
  return d_->worker.Execute(kCommandRead, [&] {
    d_->field = field;
    d_->buffer = buffer;
  });
}

int TYdn::CloseLink() {
  return d_->worker.Execute(kCommandCloseLink);
}

// Only sets the flag; the worker's sleeps and socket waits end on it.
void TYdn::Abort() {
  d_->abort.Trigger();
}

void TYdn::Resume() {
  d_->abort.Clear();
}

// A serial answer may be a short frame (a return code without INFO); it ends at its CR.
int TYdn::Impl::ReadSerial(Link& link) {
  if (int r = Send(link)) return r;
  std::array<uint8_t, ydn::kAnswerLength> answer{};
  size_t got = 0;
  const int r = link.Receive(answer.data(), answer.size(), &got, ydn::FrameEndsShort);
  // A timeout is not returned as it is: AnswerResult judges whatever arrived, zero bytes included.
  if (r != kLinkOk && r != kLinkTimeout) return r;
  return ydn::AnswerResult(reinterpret_cast<const char*>(answer.data()), got, link.Params().UnitId,
                           field, buffer);
}
