#pragma once
// Random tokens, digests and comparisons for secrets: tokens are made from the system's random
// source, stored only as their SHA-256 digest, and compared in constant time.
#include <QByteArray>
#include <QString>

namespace accounts {

// bytes random bytes as unpadded base64url text (32 bytes: 256 bits in 43 characters).
QString RandomToken(int bytes);
// SHA-256 of data as 64 lower-case hex digits.
QString Sha256Hex(const QByteArray& data);
// Compares two texts in time that depends on their lengths only.
bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b);

}  // namespace accounts
