#pragma once
// AES-128-CBC with PKCS #7 padding for the mail settings kept in the INI file. The IV of every
// call is built afresh from a base IV and a one-byte addend, so each stored value has its own IV.
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class QIODevice;

struct CipherKey {
  std::array<uint8_t, 16> key{};
  std::array<uint8_t, 16> baseIv{};

  // The program's own key and base IV, used unless a key file is named in the INI file.
  static CipherKey Default();
  // A key file: the key and then the base IV, each 32 hexadecimal digits on a line of its own.
  static std::optional<CipherKey> FromText(const QByteArray& text);
};

class Encryptor {
 public:
  explicit Encryptor(const CipherKey& key = CipherKey::Default()) : key_(key) {}

  // Encrypts or decrypts the whole content of input and writes the result to output from
  // position 0. On any failure (bad padding, a length that is not a whole number of blocks)
  // output is left untouched.
  void CryptStream(bool encrypt, QIODevice& input, QIODevice& output, uint8_t addend) const;
  // The same on byte arrays; nullopt on failure.
  std::optional<QByteArray> Crypt(bool encrypt, const QByteArray& data, uint8_t addend) const;

 private:
  CipherKey key_;
};
