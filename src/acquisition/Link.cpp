#include "acquisition/Link.h"

#include "acquisition/LinkAbort.h"

#include <algorithm>

int Link::Open(const LinkParams& p) {
  Close();
  params_ = p;
  if (abort_.IsSet()) return kLinkError;
  if (p.IsTcp) {
    const int bound = p.TimeoutMs > 0 ? std::min(int(p.TimeoutMs), kConnectTimeoutMs)
                                      : kConnectTimeoutMs;
    return tcp_.Connect(p.Host, p.TcpPort, bound);
  }
  return serial_.Open(p);
}

int Link::Close() {
  tcp_.Close();
  serial_.Close();
  return kLinkOk;
}

int Link::Send(const uint8_t* data, size_t length) {
  if (params_.IsTcp) return tcp_.Send(data, length, TimeoutMs());
  if (!serial_.IsOpen()) return kLinkNoPort;
  return serial_.Write(data, length, TimeoutMs());
}

int Link::Receive(uint8_t* buffer, size_t expected, size_t* got,
                  const TcpSocket::FrameEndsShort& endsShort) {
  *got = 0;
  if (params_.IsTcp) return tcp_.Receive(buffer, expected, TimeoutMs(), endsShort, got);
  if (!serial_.IsOpen()) return kLinkNoPort;
  return serial_.Read(buffer, expected, TimeoutMs(), got, endsShort);
}
