#pragma once
// The web server's certificate and private key: read from PEM files and checked before the
// server uses them, or made once as a self-signed pair kept in the data folder. The key is a
// secret: no message names its content.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace web {

struct TlsMaterial {
  QByteArray certPem;   // the certificate, then any chain certificates, as PEM
  QByteArray keyPem;    // the unencrypted private key as PKCS #8 PEM
  QString fingerprint;  // SHA-256 of the first certificate, "AA:BB:..."

  bool operator==(const TlsMaterial&) const = default;
};

// The self-signed pair's file names in the data folder.
inline constexpr char kSelfSignedCert[] = "Climora-tls.crt";
inline constexpr char kSelfSignedKey[] = "Climora-tls.key";

// Reads the certificate file (PEM, the server's certificate first) and the key file (PEM, not
// encrypted) and checks that the key belongs to the certificate. False with a sentence in error
// that names the file at fault.
bool LoadTlsFiles(const QString& certPath, const QString& keyPath, TlsMaterial* out,
                  QString* error);

// Makes a self-signed pair for hostName when either file is missing: an EC P-256 key, subject
// CN = hostName, alternative names hostName, localhost, 127.0.0.1 and ::1, valid ten years. Each
// file is written whole under a temporary name and then renamed; the key file is readable by
// its owner only. made tells whether a pair was made now. False with a sentence in error.
bool EnsureSelfSigned(const QString& certPath, const QString& keyPath, const QString& hostName,
                      bool* made, QString* error);

}  // namespace web
