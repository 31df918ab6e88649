/*
 * Reads the [WS] keys into a WebSettings. The port comes from the shared system settings, and then
 * the steps run in order: the bind address, the TLS flag and, when TLS is on, the certificate
 * paths. The first step that fails writes its message into ListenOptions.error and skips the steps
 * after it, so at most one error is recorded.
 */
#include "web/WebSettings.h"

#include <QDir>

#include "common/IniFile.h"
#include "common/SystemSettings.h"
#include "web/TlsFiles.h"
#include "web/WebserverSocket.h"

namespace web {

namespace {

const QString kSection = QStringLiteral("WS");

QString Quoted(const QString& key, const QString& value) {
  // Quotes the raw value as the INI file would write it, so whitespace or odd characters show in
  // the message.
  return QStringLiteral("setting WS/%1 = %2").arg(key, IniFile::QuoteValue(value));
}

// TLS: missing, empty or 0 is off, any other whole number on; anything else is no answer.
bool ReadTls(const IniFile& ini, ListenOptions* o) {
  const QString raw = ini.ReadString(kSection, QStringLiteral("TLS"));
  // Missing and whitespace-only both count as unset, so TLS stays off.
  if (raw.trimmed().isEmpty()) return true;
  bool ok = false;
  const qlonglong n = raw.trimmed().toLongLong(&ok);
  // Any whole number parses: "2" turns TLS on, while "yes" and a value holding a NUL character are
  // refused.
  if (!ok || raw.contains(QChar(0))) {
    o->error = Quoted(QStringLiteral("TLS"), raw) + QStringLiteral(" is not 0 or 1");
    return false;
  }
  o->tls = n != 0;
  return true;
}

void ReadFiles(const IniFile& ini, const QString& dataFolder, ListenOptions* o) {
  const QDir dir(dataFolder);
  const QString cert = ini.ReadString(kSection, QStringLiteral("TLS_CERT")).trimmed();
  const QString key = ini.ReadString(kSection, QStringLiteral("TLS_KEY")).trimmed();
  // Only one of the two given is an error; both empty means the data folder's self-signed pair.
  if (cert.isEmpty() != key.isEmpty()) {
    o->error = cert.isEmpty() ? QStringLiteral("setting WS/TLS_KEY is given without WS/TLS_CERT")
                              : QStringLiteral("setting WS/TLS_CERT is given without WS/TLS_KEY");
    return;
  }
  o->selfSigned = cert.isEmpty();
  // absoluteFilePath keeps an absolute path as it is and resolves a relative one in the data
  // folder; cleanPath then removes "." and ".." parts.
  o->certPath = QDir::cleanPath(dir.absoluteFilePath(o->selfSigned ? kSelfSignedCert : cert));
  o->keyPath = QDir::cleanPath(dir.absoluteFilePath(o->selfSigned ? kSelfSignedKey : key));
}

}  // namespace

WebSettings WebSettings::Read(const IniFile& ini, const QString& dataFolder) {
  WebSettings s;
  s.port = SystemSettings::Read(ini).webPort;  // its notices come with the other settings
  ListenOptions& o = s.listen;
  const QString bind = ini.ReadString(kSection, QStringLiteral("BIND"));
  o.bind = bind.trimmed();
  // The check uses the trimmed address, but the message quotes the value as written.
  if (!o.bind.isEmpty() && !IsAddressLiteral(o.bind)) {
    o.error =
        Quoted(QStringLiteral("BIND"), bind) + QStringLiteral(" is not an IPv4 or IPv6 address");
    return s;
  }
  // The paths are read only when the flag parsed and is on, so with TLS off certPath and keyPath
  // stay empty.
  if (ReadTls(ini, &o) && o.tls) ReadFiles(ini, dataFolder, &o);
  return s;
}

}  // namespace web
