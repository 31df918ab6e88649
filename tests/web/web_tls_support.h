#pragma once
// TLS pieces for the HTTPS tests, made with OpenSSL at test time: a test certificate authority,
// server certificates it signs, and a TLS client over a real socket to 127.0.0.x whose every
// wait is bounded.
#include <openssl/ssl.h>

#include <QString>
#include <cstdint>
#include <string>

namespace tlstest {

struct Pem {
  std::string cert;
  std::string key;
};

// A self-signed certificate authority (EC P-256).
Pem MakeCa(const std::string& name);
// A server certificate signed by ca for 127.0.0.1 and localhost, with a fresh key; serial
// makes two of them differ.
Pem MakeServer(const Pem& ca, long serial);
// The key in PEM, encrypted with a password.
std::string EncryptedKey(const std::string& keyPem, const std::string& password);
// SHA-256 of the (first) certificate, "AA:BB:...".
std::string Fingerprint(const std::string& certPem);
std::string Fingerprint(X509* cert);

void WriteText(const QString& path, const std::string& text);
std::string ReadText(const QString& path);

// A TLS client. Connect: TCP from source (or any loopback address) to host:port, then the
// handshake; with caPem the server's certificate must verify against it for 127.0.0.1.
class Client {
 public:
  Client() = default;
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ConnectTcp(uint16_t port, const char* host = "127.0.0.1", const char* source = nullptr);
  // The newest protocol version to offer (TLS1_1_VERSION, ...); the next handshake allows any
  // older one too.
  void SetMaxVersion(int version) { maxVersion_ = version; }
  // The handshake on the connected socket; false when the server refuses or closes.
  bool Handshake(const std::string& caPem = {}, int timeoutMs = 5000);
  bool Connect(uint16_t port, const std::string& caPem = {}) {
    return ConnectTcp(port) && Handshake(caPem);
  }
  bool Send(const std::string& data);
  // Before the handshake these read the raw socket.
  // Reads until text has arrived; false when the server closes first or the time is up.
  bool ReadUntil(const std::string& text, int timeoutMs);
  // True when the server ends the connection within timeoutMs.
  bool WaitClosed(int timeoutMs);
  std::string PeerFingerprint() const;
  // Ends the session as a browser does: the closing alert, then the socket closes.
  void CloseNotify();
  std::string& buffer() { return buf_; }
  int fd() const { return fd_; }
  SSL* ssl() const { return ssl_; }

 private:
  // Reads what arrives within timeoutMs; false when the connection has ended.
  bool ReadSome(int timeoutMs);
  void Free();

  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buf_;
  int maxVersion_ = 0;
};

// GET target over a fresh TLS connection; the whole raw answer (up to its end or close).
std::string GetOverTls(uint16_t port, const std::string& target, const std::string& caPem = {});

}  // namespace tlstest
