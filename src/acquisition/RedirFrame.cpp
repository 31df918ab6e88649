/*
 * The check byte is the XOR over everything from 0x02 to 0x03, split into nibbles offset by 0x80;
 * e.g. 0x5A gives 0x85 then 0x8A.
 */
#include "acquisition/RedirFrame.h"

QByteArray BuildRedirectFrame(const QString& text) {
  QByteArray frame;
  const QByteArray bytes = text.toLatin1();
  frame.reserve(bytes.size() + 5);
  frame.append('\x02').append('\x01').append(bytes).append('\x03');
  unsigned char x = 0;
  for (char c : frame) x ^= static_cast<unsigned char>(c);
  frame.append(char(0x80 + (x >> 4)));
  frame.append(char(0x80 + (x & 0x0F)));
  return frame;
}
