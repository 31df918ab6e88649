/*
 * Test helpers for TLS: OpenSSL builds P-256 authority and server certificates in memory and
 * returns them as PEM text, which callers write to files or hand to clients. Fingerprint gives the
 * SHA-256 in the colon-separated form the service logs. Client connects TCP, then runs the
 * handshake over a non-blocking socket, so every wait is a poll against a deadline; received bytes
 * collect in buf_, which ReadUntil and WaitClosed inspect. Free releases the SSL object, context
 * and socket, and is used by the destructor, before reconnecting and after CloseNotify.
 */
#include "web_tls_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <chrono>
#include <csignal>
#include <memory>

namespace tlstest {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter for Own, picking the OpenSSL free function by pointer type.
struct Free {
  void operator()(BIO* p) const { BIO_free_all(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
template <typename T>
using Own = std::unique_ptr<T, Free>;

// Copies a memory BIO's whole contents; the length comes from BIO_get_mem_data, not a terminator.
std::string BioText(BIO* b) {
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  return std::string(data, size_t(n));
}

// Parses the first PEM certificate in the text; null when none parses.
Own<X509> ReadCert(const std::string& pem) {
  Own<BIO> b(BIO_new_mem_buf(pem.data(), int(pem.size())));
  return Own<X509>(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
}

Own<EVP_PKEY> ReadKey(const std::string& pem) {
  Own<BIO> b(BIO_new_mem_buf(pem.data(), int(pem.size())));
  return Own<EVP_PKEY>(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
}

// The context names issuer and subject, which "hash" for the subject key identifier needs. The
// extension is appended and then freed, as X509_add_ext keeps its own copy.
void AddExt(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(x, e, -1);
  X509_EXTENSION_free(e);
}

// A certificate for name with a new key, signed by issuer (itself when null).
Pem Make(const std::string& name, long serial, const Pem* issuer, bool ca) {
  // A fresh key for every certificate, so two server certificates of one authority never share a
  // key.
  Own<EVP_PKEY> key(EVP_EC_gen("P-256"));
  Own<X509> x(X509_new());
  X509_set_version(x.get(), X509_VERSION_3);
  ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial);
  // Valid from an hour before now to seven days after.
  X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), 7 * 24 * 3600);
  X509_set_pubkey(x.get(), key.get());
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1, 0);
  // The issuer's PEM is parsed back; without one, x signs itself and its issuer name equals its
  // subject.
  Own<X509> issuerCert = issuer ? ReadCert(issuer->cert) : nullptr;
  Own<EVP_PKEY> issuerKey = issuer ? ReadKey(issuer->key) : nullptr;
  X509* signer = issuer ? issuerCert.get() : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  if (ca) {
    AddExt(x.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(x.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(x.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExt(x.get(), signer, NID_ext_key_usage, "serverAuth");
    AddExt(x.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  AddExt(x.get(), signer, NID_subject_key_identifier, "hash");
  X509_sign(x.get(), issuer ? issuerKey.get() : key.get(), EVP_sha256());
  Own<BIO> c(BIO_new(BIO_s_mem())), k(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(c.get(), x.get());
  // The private key is written unencrypted.
  PEM_write_bio_PrivateKey(k.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  return {BioText(c.get()), BioText(k.get())};
}

// Milliseconds left, clamped at 0 so poll returns at once instead of waiting forever, as it does
// for a negative timeout.
int Remaining(Clock::time_point end) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
  return ms.count() > 0 ? int(ms.count()) : 0;
}

// Waits for what OpenSSL asked for after a call that returned ret; false on failure or time up.
bool WaitFor(SSL* ssl, int fd, int ret, Clock::time_point end) {
  // Only WANT_READ and WANT_WRITE can be waited out; any other outcome is a failure.
  const int e = SSL_get_error(ssl, ret);
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) return false;
  pollfd p{fd, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
  // False on timeout (poll returns 0) or on a poll error.
  return ::poll(&p, 1, Remaining(end)) > 0;
}

}  // namespace

Pem MakeCa(const std::string& name) {
  return Make(name, 1, nullptr, true);
}

Pem MakeServer(const Pem& ca, long serial) {
  return Make("127.0.0.1", serial, &ca, false);
}

// Re-encodes the key as encrypted PKCS#8 under AES-128-CBC with the given password.
std::string EncryptedKey(const std::string& keyPem, const std::string& password) {
  Own<EVP_PKEY> key = ReadKey(keyPem);
  Own<BIO> b(BIO_new(BIO_s_mem()));
  PEM_write_bio_PKCS8PrivateKey(b.get(), key.get(), EVP_aes_128_cbc(), password.data(),
                                int(password.size()), nullptr, nullptr);
  return BioText(b.get());
}

// SHA-256 of the DER certificate, e.g. 32 bytes become "AB:CD:…" of 95 characters; a null
// certificate or failed digest gives an empty string. hex holds ":XX" and its terminator.
std::string Fingerprint(X509* cert) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1) return {};
  std::string out;
  char hex[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(hex, sizeof hex, i ? ":%02X" : "%02X", md[i]);
    out += hex;
  }
  return out;
}

std::string Fingerprint(const std::string& certPem) {
  return Fingerprint(ReadCert(certPem).get());
}

// Truncates; if the file cannot be opened nothing is written and nothing is reported.
void WriteText(const QString& path, const std::string& text) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(text.data(), qint64(text.size()));
}

// Empty when the file cannot be opened.
std::string ReadText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
}

Client::~Client() {
  Free();
}

// Resets each handle after freeing it, so calling Free again does nothing more.
void Client::Free() {
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
  if (fd_ >= 0) ::close(fd_);
  ssl_ = nullptr;
  ctx_ = nullptr;
  fd_ = -1;
}

// IPv4 only; source, when given, binds the local address first. The connect blocks, then the
// socket turns non-blocking so SSL calls return WANT_READ or WANT_WRITE and deadlines apply.
bool Client::ConnectTcp(uint16_t port, const char* host, const char* source) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a connection the server ended fails instead
  Free();
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  if (source) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return false;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, host, &a.sin_addr);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
  ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  return true;
}

bool Client::Handshake(const std::string& caPem, int timeoutMs) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (maxVersion_) {
    SSL_CTX_set_security_level(ctx_, 0);  // old versions are refused by the server, not here
    SSL_CTX_set_min_proto_version(ctx_, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx_, maxVersion_);
  }
  if (!caPem.empty()) {
    Own<BIO> b(BIO_new_mem_buf(caPem.data(), int(caPem.size())));
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_),
                        Own<X509>(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr)).get());
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
  }
  ssl_ = SSL_new(ctx_);
  SSL_set_fd(ssl_, fd_);
  if (!caPem.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const int r = SSL_connect(ssl_);
    if (r == 1) return true;
    if (!WaitFor(ssl_, fd_, r, end)) {
      // Clears the thread's OpenSSL error queue so leftover errors do not affect later
      // SSL_get_error results.
      ERR_clear_error();
      return false;
    }
  }
}

// Retries on WANT_READ or WANT_WRITE until the data is written or 5 s pass.
bool Client::Send(const std::string& data) {
  const auto end = Clock::now() + std::chrono::seconds(5);
  for (;;) {
    const int r = SSL_write(ssl_, data.data(), int(data.size()));
    if (r > 0) return true;
    if (!WaitFor(ssl_, fd_, r, end)) return false;
  }
}

// False only when the connection ended or failed; true after data or a timeout, so callers loop on
// their own deadline. Before the handshake the raw socket is read, and recv returning 0 means
// closed.
bool Client::ReadSome(int timeoutMs) {
  char tmp[16384];
  if (!ssl_) {  // before the handshake: the raw socket
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return true;
    const ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n > 0) buf_.append(tmp, size_t(n));
    return n > 0;
  }
  const int r = SSL_read(ssl_, tmp, sizeof tmp);
  if (r > 0) {
    buf_.append(tmp, size_t(r));
    return true;
  }
  const int e = SSL_get_error(ssl_, r);
  // A clean close and any real error both end up here.
  if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
    ERR_clear_error();
    return false;
  }
  pollfd p{fd_, short(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
  ::poll(&p, 1, timeoutMs);
  return true;
}

// buf_ is never cleared here, so text received earlier also counts.
bool Client::ReadUntil(const std::string& text, int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (buf_.find(text) == std::string::npos && Clock::now() < end)
    if (!ReadSome(Remaining(end))) break;
  return buf_.find(text) != std::string::npos;
}

// True once ReadSome reports the connection ended; data arriving meanwhile is kept in buf_.
bool Client::WaitClosed(int timeoutMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < end)
    if (!ReadSome(Remaining(end))) return true;
  return false;
}

std::string Client::PeerFingerprint() const {
  // get1 takes a reference, hence the X509_free; without a session the result is empty.
  X509* peer = ssl_ ? SSL_get1_peer_certificate(ssl_) : nullptr;
  const std::string f = Fingerprint(peer);
  X509_free(peer);
  return f;
}

// Starts a TLS shutdown without waiting for the peer's reply, then releases everything.
void Client::CloseNotify() {
  if (ssl_) SSL_shutdown(ssl_);
  Free();
}

// One request with Connection: close; returns the raw response, headers included, read until the
// server closes or 5 s pass, or empty if connecting fails.
std::string GetOverTls(uint16_t port, const std::string& target, const std::string& caPem) {
  Client c;
  if (!c.Connect(port, caPem)) return {};
  c.Send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  c.WaitClosed(5000);
  return c.buffer();
}

}  // namespace tlstest
