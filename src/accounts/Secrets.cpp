/*
 * Makes random secret texts from libsodium's random source, hashes them with OpenSSL's SHA-256 and
 * compares them with OpenSSL's constant-time compare.
 */
#include "accounts/Secrets.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <stdexcept>

namespace accounts {

QString RandomToken(int bytes) {
  // sodium_init must succeed before randombytes_buf is used, so a failure throws instead of
  // returning a token.
  if (sodium_init() < 0) throw std::runtime_error("no random source");
  QByteArray raw(bytes, Qt::Uninitialized);
  randombytes_buf(raw.data(), size_t(raw.size()));
  return QString::fromLatin1(
      raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString Sha256Hex(const QByteArray& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()), digest);
  return QString::fromLatin1(
      QByteArray(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH).toHex());
}

bool ConstantTimeEqual(const QByteArray& a, const QByteArray& b) {
  // Only a length difference returns early; inputs of equal length are always compared in full.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.constData(), b.constData(), size_t(a.size())) == 0;
}

}  // namespace accounts
