#pragma once
// The web server's settings in the INI file, read in one place for both programs:
//   [WS] PORT      the port (1 to 65535, default 80)
//        TLS       1: HTTPS only; 0 or missing: plain HTTP
//        TLS_CERT  the certificate (PEM), TLS_KEY its private key (PEM, not encrypted); a
//                  relative path is taken in the data folder. Both missing with TLS=1: a
//                  self-signed pair Climora-tls.crt / Climora-tls.key in the data folder,
//                  made once
//        BIND      the one address to listen on (IPv4 or IPv6, "::" for every IPv6 and IPv4
//                  address); missing or empty: every IPv4 address
// A value that cannot work leaves the server without a listener and error saying why: it never
// serves plain HTTP when HTTPS was asked for, nor on other addresses than the one given.
#include <QString>
#include <cstdint>

class IniFile;

namespace web {

// How the server listens, beside its port.
struct ListenOptions {
  bool tls = false;
  QString certPath;         // absolute, when tls
  QString keyPath;          // absolute, when tls
  bool selfSigned = false;  // the two files are the data folder's pair, made when missing
  QString bind;             // an address literal; empty: every IPv4 address
  QString error;            // not empty: the settings cannot work, and this says why

  bool operator==(const ListenOptions&) const = default;
};

struct WebSettings {
  uint16_t port = 80;
  ListenOptions listen;

  bool operator==(const WebSettings&) const = default;
  // Reads the [WS] keys; relative certificate paths are taken in dataFolder.
  static WebSettings Read(const IniFile& ini, const QString& dataFolder);
};

}  // namespace web
