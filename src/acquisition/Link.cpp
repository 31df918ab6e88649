/*
 * Opens, drives and closes one link for a reading, choosing the TCP socket or the serial port by
 * the stored params' IsTcp, and shows the frames that went out or came in to the params' recorder.
 */
#include "acquisition/Link.h"

#include "acquisition/LinkAbort.h"

#include <algorithm>

int Link::Open(const LinkParams& p) {
  Close();
  params_ = p;
  if (abort_.IsSet()) return kLinkError;
  if (p.IsTcp) {
    // E.g. TimeoutMs 5000 bounds the connect at 5000 ms; 0 or less bounds it at 30000.
    const int bound =
        p.TimeoutMs > 0 ? std::min(int(p.TimeoutMs), kConnectTimeoutMs) : kConnectTimeoutMs;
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
  int r = kLinkNoPort;
  if (params_.IsTcp)
    r = tcp_.Send(data, length, TimeoutMs());
  else if (serial_.IsOpen())
    r = serial_.Write(data, length, TimeoutMs());
  if (params_.Recorder && r == kLinkOk) params_.Recorder(true, data, length);
  return r;
}

int Link::Receive(uint8_t* buffer, size_t expected, size_t* got,
                  const TcpSocket::FrameEndsShort& endsShort) {
  *got = 0;
  int r = kLinkNoPort;
  if (params_.IsTcp)
    r = tcp_.Receive(buffer, expected, TimeoutMs(), endsShort, got);
  else if (serial_.IsOpen())
    r = serial_.Read(buffer, expected, TimeoutMs(), got, endsShort);
  // Bytes that arrived are recorded even when the receive fails.
  if (params_.Recorder && *got > 0) params_.Recorder(false, buffer, *got);
  return r;
}
