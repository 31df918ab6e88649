/*
 * Encrypts and decrypts with AES-128-CBC through OpenSSL's EVP interface, using either the
 * built-in key and base IV or ones read from a two-line hexadecimal key file. Each call derives
 * its IV by adding the addend to every base IV byte modulo 256, so decryption needs the same
 * addend that encryption used. CryptStream reads the whole input, passes it to Crypt and writes
 * only a successful result.
 */
#include "notify/Encryptor.h"

#include <openssl/evp.h>

#include <QIODevice>
#include <QList>
#include <algorithm>
#include <cctype>
#include <memory>

namespace {

constexpr std::array<uint8_t, 16> kDefaultKey = {0x64, 0x65, 0x3a, 0x23, 0x1c, 0x2b, 0xd0, 0x37,
                                                 0x07, 0xe6, 0x33, 0x10, 0x9b, 0x6a, 0xe1, 0xb9};
constexpr std::array<uint8_t, 16> kDefaultBaseIv = {0x88, 0x27, 0x28, 0xc2, 0x87, 0x2b, 0x2d, 0x59,
                                                    0xd5, 0x78, 0x10, 0xe5, 0x43, 0x9a, 0x4f, 0x1f};

// Accepts exactly 32 hexadecimal digits after trimming; any other line returns false before out is
// touched.
bool ParseHex16(const QByteArray& line, std::array<uint8_t, 16>& out) {
  const QByteArray t = line.trimmed();
  if (t.size() != 32) return false;
  for (char c : t)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  const QByteArray bytes = QByteArray::fromHex(t);
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return true;
}

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

}  // namespace

CipherKey CipherKey::Default() {
  return {kDefaultKey, kDefaultBaseIv};
}

std::optional<CipherKey> CipherKey::FromText(const QByteArray& text) {
  QList<QByteArray> lines;
  // Blank lines are skipped, so trailing newlines are accepted; a third non-blank line makes the
  // text invalid.
  for (const QByteArray& l : text.split('\n'))
    if (!l.trimmed().isEmpty()) lines.append(l);
  CipherKey k;
  if (lines.size() != 2 || !ParseHex16(lines[0], k.key) || !ParseHex16(lines[1], k.baseIv))
    return std::nullopt;
  return k;
}

std::optional<QByteArray> Encryptor::Crypt(bool encrypt, const QByteArray& data,
                                           uint8_t addend) const {
  std::array<uint8_t, 16> iv = key_.baseIv;
  // Each byte wraps around: for example, a base byte 0xf0 with addend 0x20 gives 0x10.
  for (uint8_t& b : iv) b = uint8_t(b + addend);

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, key_.key.data(), iv.data(),
                                encrypt ? 1 : 0) != 1)
    return std::nullopt;
  // PKCS #7 padding is EVP's default; set it anyway so the stored form never depends on it.
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

  // The input size plus two blocks covers what EVP may write from the update and final steps,
  // including one padding block.
  QByteArray out(data.size() + 2 * 16, Qt::Uninitialized);
  auto* dst = reinterpret_cast<unsigned char*>(out.data());
  int n1 = 0;
  int n2 = 0;
  if (EVP_CipherUpdate(ctx.get(), dst, &n1,
                       reinterpret_cast<const unsigned char*>(data.constData()),
                       int(data.size())) != 1)
    return std::nullopt;
  if (EVP_CipherFinal_ex(ctx.get(), dst + n1, &n2) != 1) return std::nullopt;
  // Keeps only the bytes EVP produced; decryption yields fewer bytes than its input once the
  // padding is removed.
  out.truncate(n1 + n2);
  return out;
}

void Encryptor::CryptStream(bool encrypt, QIODevice& input, QIODevice& output,
                            uint8_t addend) const {
  if (!input.isReadable() || !input.seek(0)) return;
  const QByteArray data = input.read(input.size());
  const std::optional<QByteArray> result = Crypt(encrypt, data, addend);
  // A failed cipher or seek returns before anything is written.
  if (!result || !output.seek(0)) return;
  output.write(*result);
}
