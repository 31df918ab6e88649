#pragma once
// The frame a remote display receives for one redirect text.
#include <QByteArray>
#include <QString>

// 0x02 0x01, the text as Latin-1 bytes (characters outside it become '?'), 0x03, and two check
// bytes 0x80 + high and low nibble of the XOR of every byte from 0x02 to 0x03.
QByteArray BuildRedirectFrame(const QString& text);
