/*
 * Reads a certificate chain and a private key from PEM files, checks that they belong together and
 * re-encodes both into TlsMaterial, or generates a self-signed EC pair and writes both files.
 * OpenSSL objects live in unique_ptr wrappers built from each type's free function, so every early
 * return releases them. Key bytes sit in Secret or are wiped with OPENSSL_cleanse once used. The
 * OpenSSL error queue is cleared after reads that can fail, so stale errors do not linger for
 * later calls.
 */
#include "web/TlsFiles.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <filesystem>
#include <memory>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace web {

namespace {

// Turns an OpenSSL free function into a deleter type, so that a unique_ptr built with
// Deleter<X509_free> calls X509_free.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using Ext = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using Number = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

// A PEM file is a few kilobytes; anything far larger is not one.
constexpr qint64 kMaxPemFile = 1024 * 1024;

// The key file's bytes are wiped once read.
struct Secret {
  QByteArray bytes;
  ~Secret() {
    if (!bytes.isEmpty()) OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
  }
};

bool ReadPemFile(const QString& path, const char* what, QByteArray* out, QString* error) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("the %1 file %2 cannot be read: %3")
                 .arg(QLatin1String(what), path, f.errorString());
    return false;
  }
  // The size is checked before readAll, so a huge file named by mistake is never loaded into
  // memory.
  if (f.size() > kMaxPemFile) {
    *error = QStringLiteral("the %1 file %2 is larger than 1 MiB: no PEM file")
                 .arg(QLatin1String(what), path);
    return false;
  }
  *out = f.readAll();
  return true;
}

// The memory BIO reads the bytes in place, so the array must outlive the returned BIO. In
// LoadTlsFiles, keyIn is declared after keyText and so is destroyed first.
Bio MemoryOf(const QByteArray& bytes) {
  return Bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray TakeBio(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return n > 0 ? QByteArray(data, qsizetype(n)) : QByteArray();
}

// Refuses every password prompt: a key that needs one is reported, never waited for.
int NoPassword(char*, int, int, void*) {
  return -1;
}

// Every certificate in the text, the first one first.
std::vector<Cert> ReadCertificates(const QByteArray& pem) {
  std::vector<Cert> certs;
  Bio in = MemoryOf(pem);
  // A null BIO skips the loop and yields no certificates. Otherwise reading stops at the first
  // block that is not a certificate, and the error that failure leaves on the queue is cleared
  // below.
  while (in) {
    X509* c = PEM_read_bio_X509(in.get(), nullptr, &NoPassword, nullptr);
    if (!c) break;
    certs.emplace_back(c);
  }
  ERR_clear_error();
  return certs;
}

QString Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  QStringList parts;
  // Writes two upper-case hex digits per digest byte, joined by colons, so a 32-byte SHA-256
  // digest gives 32 groups.
  for (unsigned i = 0; i < n; ++i)
    parts << QStringLiteral("%1").arg(md[i], 2, 16, QLatin1Char('0')).toUpper();
  return parts.join(QLatin1Char(':'));
}

bool CertificatesPem(const std::vector<Cert>& certs, QByteArray* out) {
  Bio b(BIO_new(BIO_s_mem()));
  for (const Cert& c : certs)
    if (!b || PEM_write_bio_X509(b.get(), c.get()) != 1) return false;
  *out = TakeBio(b.get());
  return true;
}

// PKCS #8 without encryption, through memory that is wiped when freed.
bool KeyPem(EVP_PKEY* key, QByteArray* out) {
  Bio b(BIO_new(BIO_s_secmem()));
  if (!b || PEM_write_bio_PKCS8PrivateKey(b.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return false;
  *out = TakeBio(b.get());
  return true;
}

}  // namespace

bool LoadTlsFiles(const QString& certPath, const QString& keyPath, TlsMaterial* out,
                  QString* error) {
  QByteArray certText;
  Secret keyText;
  // Both files are read before any parsing, so an unreadable key file is reported even when the
  // certificate text is also bad. keyText wipes its bytes on every return.
  if (!ReadPemFile(certPath, "certificate", &certText, error) ||
      !ReadPemFile(keyPath, "key", &keyText.bytes, error))
    return false;
  const std::vector<Cert> certs = ReadCertificates(certText);
  if (certs.empty()) {
    *error = QStringLiteral("the certificate file %1 holds no PEM certificate").arg(certPath);
    return false;
  }
  Bio keyIn = MemoryOf(keyText.bytes);
  Key key(keyIn ? PEM_read_bio_PrivateKey(keyIn.get(), nullptr, &NoPassword, nullptr) : nullptr);
  ERR_clear_error();
  if (!key) {
    *error = keyText.bytes.contains("ENCRYPTED")
                 ? QStringLiteral(
                       "the key file %1 is encrypted: the web server needs the key "
                       "without a password")
                       .arg(keyPath)
                 : QStringLiteral("the key file %1 holds no PEM private key").arg(keyPath);
    return false;
  }
  // Only the first certificate is checked against the key, so the file must list the server's own
  // certificate before its chain.
  if (X509_check_private_key(certs.front().get(), key.get()) != 1) {
    ERR_clear_error();
    *error = QStringLiteral("the key in %1 does not belong to the certificate in %2")
                 .arg(keyPath, certPath);
    return false;
  }
  TlsMaterial m;
  // Writing the parsed objects back out normalizes the files: text outside PEM blocks is dropped,
  // and the key comes out as PKCS #8 whatever form it was read in. out is assigned only after
  // every step succeeds.
  if (!CertificatesPem(certs, &m.certPem) || !KeyPem(key.get(), &m.keyPem)) {
    *error = QStringLiteral("the certificate %1 and its key cannot be prepared").arg(certPath);
    return false;
  }
  m.fingerprint = Fingerprint(certs.front().get());
  *out = std::move(m);
  return true;
}

namespace {

// A host name fit for a certificate's DNS name: letters, digits, '-' and '.', at most 253.
bool IsDnsName(const QString& host) {
  // The first character must be a letter or digit, followed by at most 252 more, 253 in all.
  // "my-host.lan" passes; "my_host" fails, and then only localhost and the loopback addresses are
  // named.
  static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]{0,252})$"));
  return re.match(host).hasMatch();
}

// Takes ownership of value. On any failure it is freed here; on success the pushed name owns it,
// so the caller never frees it. A null value, as from a failed conversion, just returns false.
bool AddName(GENERAL_NAMES* names, int type, ASN1_STRING* value) {
  GENERAL_NAME* n = value ? GENERAL_NAME_new() : nullptr;
  if (!n) {
    ASN1_STRING_free(value);
    return false;
  }
  GENERAL_NAME_set0_value(n, type, value);
  if (sk_GENERAL_NAME_push(names, n) > 0) return true;
  GENERAL_NAME_free(n);
  return false;
}

bool AddDns(GENERAL_NAMES* names, const QByteArray& host) {
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (s && ASN1_STRING_set(s, host.constData(), int(host.size())) != 1) {
    ASN1_IA5STRING_free(s);
    s = nullptr;
  }
  return AddName(names, GEN_DNS, s);
}

bool AddAlternativeNames(X509* x, const QString& host) {
  Names names(GENERAL_NAMES_new());
  if (!names) return false;
  bool ok = true;
  // A host that is already "localhost", in any letter case, is skipped so that name is not listed
  // twice.
  if (IsDnsName(host) && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
    ok = AddDns(names.get(), host.toLatin1());
  ok = ok && AddDns(names.get(), "localhost");
  ok = ok && AddName(names.get(), GEN_IPADD, a2i_IPADDRESS("127.0.0.1"));
  ok = ok && AddName(names.get(), GEN_IPADD, a2i_IPADDRESS("::1"));
  return ok && X509_add1_ext_i2d(x, NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) == 1;
}

bool AddExtension(X509* x, X509V3_CTX* ctx, int nid, const char* value) {
  Ext e(X509V3_EXT_conf_nid(nullptr, ctx, nid, value));
  return e && X509_add_ext(x, e.get(), -1) == 1;
}

// notAfter is set 3650 days from now, which is the ten-year span.
bool SetValidity(X509* x) {
  Number serial(BN_new());
  // A random positive serial number of 127 bits; one hour back for clocks a little behind.
  return serial && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
         BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) &&
         X509_gmtime_adj(X509_getm_notBefore(x), -3600) &&
         X509_time_adj_ex(X509_getm_notAfter(x), 3650, 0, nullptr);
}

Cert MakeCertificate(EVP_PKEY* key, const QString& host) {
  Cert x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1 || !SetValidity(x.get()) ||
      X509_set_pubkey(x.get(), key) != 1)
    return {};
  // The common name is at most 64 characters.
  const QByteArray cn = IsDnsName(host) && host.size() <= 64 ? host.toLatin1() : "localhost";
  // A host longer than 64 characters, or one that is not a DNS name, gets CN localhost, yet a
  // valid long host still goes into the alternative names. Issuer and subject are set to the same
  // name.
  X509_NAME* name = X509_get_subject_name(x.get());
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                 reinterpret_cast<const unsigned char*>(cn.constData()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1)
    return {};
  X509V3_CTX ctx;
  // The context names x as both issuer and subject, so the "hash" subject key identifier is
  // computed from the public key set above. All extensions are added before X509_sign because the
  // signature covers them.
  X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
  const bool ok = AddExtension(x.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE") &&
                  AddExtension(x.get(), &ctx, NID_key_usage, "critical,digitalSignature") &&
                  AddExtension(x.get(), &ctx, NID_ext_key_usage, "serverAuth") &&
                  AddExtension(x.get(), &ctx, NID_subject_key_identifier, "hash") &&
                  AddAlternativeNames(x.get(), host) && X509_sign(x.get(), key, EVP_sha256()) > 0;
  return ok ? std::move(x) : Cert();
}

// Written whole under a temporary name, then renamed over path: a reader sees the old file or
// the new one, never a part.
bool WriteWhole(const QString& path, const QByteArray& bytes, QFile::Permissions mode,
                QString* error) {
  // A leftover .part file is removed first, since NewOnly refuses to open a file that already
  // exists.
  const QString part = path + QStringLiteral(".part");
  QFile::remove(part);
  QFile f(part);
  bool ok = f.open(QIODevice::WriteOnly | QIODevice::NewOnly, mode) &&
            f.write(bytes) == bytes.size() && f.flush();
#ifndef _WIN32
  // fsync puts the bytes on disk before the rename, so the new name never appears ahead of its
  // data.
  ok = ok && ::fsync(f.handle()) == 0;
#endif
  if (ok) f.close();
  std::error_code ec;
  if (ok)
    std::filesystem::rename(QFile::encodeName(part).toStdString(),
                            QFile::encodeName(path).toStdString(), ec);
  if (ok && !ec) return true;
  *error = QStringLiteral("%1 cannot be written: %2")
               .arg(path, ec ? QString::fromLocal8Bit(ec.message().c_str()) : f.errorString());
  f.close();
  QFile::remove(part);
  return false;
}

}  // namespace

bool EnsureSelfSigned(const QString& certPath, const QString& keyPath, const QString& hostName,
                      bool* made, QString* error) {
  *made = false;
  // When both files exist, nothing is made and made stays false. When only one exists, a fresh
  // pair replaces both.
  if (QFileInfo::exists(certPath) && QFileInfo::exists(keyPath)) return true;
  Key key(EVP_EC_gen("P-256"));
  std::vector<Cert> certs;
  // The certificate goes into a one-element vector so CertificatesPem can encode it. A failed
  // MakeCertificate leaves a null entry, which the check below catches.
  if (key) certs.push_back(MakeCertificate(key.get(), hostName));
  QByteArray certPem, keyPem;
  const bool ok = !certs.empty() && certs.front() && CertificatesPem(certs, &certPem) &&
                  KeyPem(key.get(), &keyPem);
  ERR_clear_error();
  if (!ok) {
    *error = QStringLiteral("a self-signed certificate cannot be made");
    return false;
  }
  // The key first: a certificate on disk always has its key beside it.
  const bool written =
      WriteWhole(keyPath, keyPem, QFile::ReadOwner | QFile::WriteOwner, error) &&
      WriteWhole(certPath, certPem,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther, error);
  // The key text in memory is wiped whether or not the writes succeeded.
  OPENSSL_cleanse(keyPem.data(), size_t(keyPem.size()));
  *made = written;
  return written;
}

}  // namespace web
