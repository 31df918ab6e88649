// climorad serving HTTPS, as a real process reading the simulator: a certificate of a test
// authority checked by curl, the self-signed pair made once and reused, settings that cannot
// work leaving no listener and a log line, SIGHUP serving a new certificate (and nothing
// restarted when nothing changed), and BIND listening on its address only.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <csignal>

#include "service_fixture.h"
#include "sim_process.h"
#include "web_tls_support.h"

namespace {

// Path of the climorad binary from the build; the Web folder beside it is passed as --web-dir so
// the service has pages to serve.
const QString kService = QStringLiteral(CLIMORAD_PATH);
const QString kWeb = QFileInfo(kService).absolutePath() + QStringLiteral("/Web");
// Log prefix that is followed by the certificate's SHA-256 as colon-separated uppercase hex, the
// form tlstest::Fingerprint builds, so tests can match the whole line.
const QString kFingerprintLine = QStringLiteral("web server certificate SHA-256 fingerprint ");

struct CurlResult {
  int exit = -1;
  QByteArray body;
};

// Runs curl silently but with errors shown, 5 s per transfer; -g stops curl from globbing so
// "[::1]" hosts pass unchanged. A hang past 10 s kills curl and leaves exit at -1, as does a
// crash; the tests check curl's exit codes 0 (success), 7 (could not connect) and 60 (certificate
// not verified).
CurlResult Curl(const QStringList& args) {
  QProcess p;
  p.start(QStringLiteral("curl"), QStringList{"-sS", "-g", "--max-time", "5"} + args);
  CurlResult r;
  if (!p.waitForFinished(10000)) {
    p.kill();
    p.waitForFinished(2000);
    return r;
  }
  r.exit = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.body = p.readAllStandardOutput();
  return r;
}

// True if a listener can bind ::1 on an ephemeral port; the IPv6 BIND cases are skipped otherwise.
bool HaveIpv6Loopback() {
  QTcpServer s;
  return s.listen(QHostAddress::LocalHostIPv6, 0);
}

// Permission bits only, e.g. 0600 for an owner-only file; if stat fails st stays zeroed and 0 is
// returned.
mode_t ModeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

// Each test gets a running simulator, a fresh data folder, a free port and its own test authority
// made when the fixture is built.
class ServiceTls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.ok()) << sim.output().toStdString();
    port = FreePort();
  }
  // The [WS] section is last, so the extra lines in ws land in it; e.g. port 8123 with ws
  // "TLS=1\n" ends in "[WS]\nPORT=8123\nTLS=1\n".
  QByteArray Ini(const QByteArray& ws) const {
    return QStringLiteral(
               "[PC]\nPAUSE_INTERVAL=1\nSAVE_INTERVAL=2\nCOMM_TIMEOUT=1\n[WS]\nPORT=%1\n")
               .arg(port)
               .toLatin1() +
           ws;
  }
  // climorad on folder with the one device; returns once it logs, its web server started or not.
  std::unique_ptr<Program> Run(DataFolder& f, const QByteArray& ws, bool firstRun = true) {
    // A first run writes the device list and INI; a restart rewrites only the INI, keeping files
    // the service made in the folder, such as the self-signed pair.
    if (firstRun)
      f.Write({SimDevice("A", 0, sim.port("modbus-tcp"), 1)}, Ini(ws));
    else
      tlstest::WriteText(f.dir.filePath("Climora.INI"), Ini(ws).toStdString());
    auto p =
        std::make_unique<Program>(kService, QStringList{"--data-dir", f.path(), "--web-dir", kWeb});
    // EXPECT rather than ASSERT so the program is still returned and the caller can stop it.
    EXPECT_TRUE(p->WaitForLine("logging 1 devices", 15000)) << p->Log().toStdString();
    return p;
  }
  // Writes the pair under the relative names that kCaFiles points at.
  void InstallServer(const tlstest::Pem& pem) {
    QDir().mkpath(folder.dir.filePath("tls"));
    tlstest::WriteText(folder.dir.filePath("tls/server.crt"), pem.cert);
    tlstest::WriteText(folder.dir.filePath("tls/server.key"), pem.key);
  }
  QString Url(const char* host, const char* path = "/values.cgi", const char* scheme = "https") {
    return QStringLiteral("%1://%2:%3%4").arg(scheme, host).arg(port).arg(path);
  }
  // The service must end on SIGTERM within 5 s with exit code 0.
  static void Stop(Program& p) {
    int code = -1;
    qint64 ms = 0;
    EXPECT_TRUE(p.SignalAndWait(SIGTERM, 5000, &code, &ms));
    EXPECT_EQ(code, 0);
  }

  SimProcess sim;
  DataFolder folder;
  int port = 0;
  tlstest::Pem ca = tlstest::MakeCa("Climora test CA");
  // TLS on with the pair that InstallServer writes; the paths are relative to the data folder.
  const QByteArray kCaFiles = "TLS=1\nTLS_CERT=tls/server.crt\nTLS_KEY=tls/server.key\n";
};

// Relative paths are taken in the data folder; curl trusts the authority only.
TEST_F(ServiceTls, ServesHttpsWithACertificateOfItsAuthority) {
  const tlstest::Pem server = tlstest::MakeServer(ca, 2);
  InstallServer(server);
  tlstest::WriteText(folder.dir.filePath("ca.crt"), ca.cert);
  auto svc = Run(folder, kCaFiles);
  const QString log = svc->Log();
  EXPECT_TRUE(log.contains(QStringLiteral("web server on port %1 (HTTPS)").arg(port)))
      << log.toStdString();
  EXPECT_TRUE(
      log.contains(kFingerprintLine + QString::fromStdString(tlstest::Fingerprint(server.cert))))
      << log.toStdString();
  // No PEM text may reach the log, neither the certificate nor the private key.
  EXPECT_FALSE(log.contains("BEGIN") || log.contains("PRIVATE")) << log.toStdString();

  const CurlResult ok = Curl({"--cacert", folder.dir.filePath("ca.crt"), Url("127.0.0.1")});
  EXPECT_EQ(ok.exit, 0);
  EXPECT_TRUE(ok.body.startsWith("{\"values\":[0,")) << ok.body.toStdString();
  EXPECT_EQ(Curl({Url("127.0.0.1")}).exit, 60) << "an unknown authority is refused by curl";
  // A plain request to the HTTPS port must fail and return no JSON.
  const CurlResult plain = Curl({Url("127.0.0.1", "/values.cgi", "http")});
  EXPECT_NE(plain.exit, 0) << "no plain HTTP on the HTTPS port";
  EXPECT_FALSE(plain.body.contains("values"));
  Stop(*svc);
}

// With TLS=1 and no files given, the service makes its own pair in the data folder; a second start
// must reuse it.
TEST_F(ServiceTls, TheSelfSignedPairIsMadeOnceAndReused) {
  const QString cert = folder.dir.filePath("Climora-tls.crt");
  const QString key = folder.dir.filePath("Climora-tls.key");
  auto first = Run(folder, "TLS=1\n");
  const QString log1 = first->Log();
  EXPECT_TRUE(log1.contains("made a self-signed web server certificate")) << log1.toStdString();
  ASSERT_TRUE(QFile::exists(cert) && QFile::exists(key));
  // The made private key must be readable by its owner only.
  EXPECT_EQ(ModeOf(key), 0600u);
  const QString fingerprint = QString::fromStdString(tlstest::Fingerprint(tlstest::ReadText(cert)));
  EXPECT_TRUE(log1.contains(kFingerprintLine + fingerprint)) << log1.toStdString();
  // The made certificate serves as its own trust anchor; exit 0 also needs it to match 127.0.0.1.
  const CurlResult ok = Curl({"--cacert", cert, Url("127.0.0.1", "/about.cgi")});
  EXPECT_EQ(ok.exit, 0);
  EXPECT_TRUE(ok.body.contains("version")) << ok.body.toStdString();
  Stop(*first);

  // Kept to prove the restart reads the key instead of making a new one.
  const std::string keyBefore = tlstest::ReadText(key);
  auto second = Run(folder, "TLS=1\n", false);
  const QString log2 = second->Log();
  EXPECT_FALSE(log2.contains("made a self-signed")) << log2.toStdString();
  EXPECT_TRUE(log2.contains(kFingerprintLine + fingerprint)) << log2.toStdString();
  EXPECT_EQ(tlstest::ReadText(key), keyBefore);
  EXPECT_EQ(Curl({"--cacert", cert, Url("127.0.0.1", "/about.cgi")}).exit, 0);
  Stop(*second);
}

// Each setting that cannot work: a log line with the reason, no listener (not even plain HTTP),
// and the service logs on.
TEST_F(ServiceTls, ASettingThatCannotWorkLeavesNoListener) {
  // Two certificates of the same authority with different keys, so other.key does not belong to
  // server.cert.
  const tlstest::Pem server = tlstest::MakeServer(ca, 2);
  const tlstest::Pem other = tlstest::MakeServer(ca, 3);
  struct Case {
    const char* what;
    std::string cert, key;  // written to tls/ when not empty
    QByteArray ws;
    QString expected;  // %1: the data folder
  } cases[] = {
      {"a key of another certificate", server.cert, other.key, kCaFiles,
       "the key in %1/tls/server.key does not belong to the certificate in %1/tls/server.crt"},
      {"no certificate file",
       {},
       server.key,
       kCaFiles,
       "the certificate file %1/tls/server.crt cannot be read"},
      {"a certificate without its key", server.cert, server.key, "TLS=1\nTLS_CERT=tls/server.crt\n",
       "setting WS/TLS_CERT is given without WS/TLS_KEY"},
      {"TLS neither 0 nor 1", {}, {}, "TLS=on\n", "setting WS/TLS = \"on\" is not 0 or 1"},
      {"BIND no address",
       {},
       {},
       "BIND=web.example\n",
       "setting WS/BIND = \"web.example\" is not an IPv4 or IPv6 address"},
  };
  // A fresh folder per case, with an empty tls/ so only the files a case names exist.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DataFolder f;
    QDir().mkpath(f.dir.filePath("tls"));
    if (!c.cert.empty()) tlstest::WriteText(f.dir.filePath("tls/server.crt"), c.cert);
    if (!c.key.empty()) tlstest::WriteText(f.dir.filePath("tls/server.key"), c.key);
    auto svc = Run(f, c.ws);
    const QString log = svc->Log();
    // The service logs this prefix and the reason, with %1 replaced by the data folder's path.
    EXPECT_TRUE(log.contains(QStringLiteral("web server: The web server does not listen: ") +
                             QString(c.expected).replace("%1", f.path())))
        << log.toStdString();
    EXPECT_FALSE(log.contains("web server on port")) << log.toStdString();
    // Exit 7: nothing accepts connections on the port, not even plain HTTP.
    EXPECT_EQ(Curl({Url("127.0.0.1", "/about.cgi", "http")}).exit, 7) << "connection refused";
    Stop(*svc);
  }
}

// SIGHUP with the same files leaves the server (and an open event stream) alone; with a new
// certificate the server serves it, and says its fingerprint.
TEST_F(ServiceTls, SighupServesANewCertificateAndOnlyThen) {
  const tlstest::Pem first = tlstest::MakeServer(ca, 2);
  InstallServer(first);
  auto svc = Run(folder, kCaFiles);
  tlstest::Client stream;
  // An open server-sent event stream, confirmed by its first "start" data, tells whether the
  // reload restarts the server.
  ASSERT_TRUE(stream.Connect(quint16(port), ca.cert));
  stream.Send("GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  ASSERT_TRUE(stream.ReadUntil("\"start\"", 5000)) << stream.buffer();

  ::kill(pid_t(svc->Pid()), SIGHUP);
  ASSERT_TRUE(svc->WaitForLine("reloading", 5000));
  // WaitClosed returning false means the stream was still open after 1.5 s.
  EXPECT_FALSE(stream.WaitClosed(1500)) << "nothing changed: the stream stays";
  // A single "web server on port" line: the reload did not start the server again.
  EXPECT_EQ(svc->Log().count("web server on port"), 1);

  const tlstest::Pem renewed = tlstest::MakeServer(ca, 3);
  // Same paths, new certificate and key (serial 3), so only the file contents change.
  InstallServer(renewed);
  const QString newLine =
      kFingerprintLine + QString::fromStdString(tlstest::Fingerprint(renewed.cert));
  ::kill(pid_t(svc->Pid()), SIGHUP);
  ASSERT_TRUE(svc->WaitForLine(newLine, 5000)) << svc->Log().toStdString();
  EXPECT_TRUE(stream.WaitClosed(3000)) << "the restart ends the old streams";
  tlstest::Client c;
  ASSERT_TRUE(c.Connect(quint16(port), ca.cert));
  // A new connection must be served the renewed certificate.
  EXPECT_EQ(c.PeerFingerprint(), tlstest::Fingerprint(renewed.cert));
  Stop(*svc);
}

// BIND: the address given answers, another local one is refused; "::" takes IPv4 and IPv6.
TEST_F(ServiceTls, BindListensOnTheGivenAddressOnly) {
  const bool v6 = HaveIpv6Loopback();
  struct Case {
    QByteArray ws;
    std::vector<const char*> answering, refused;  // plain HTTP hosts
    bool needsIpv6;
  } cases[] = {
      {"BIND=127.0.0.2\n", {"127.0.0.2"}, {"127.0.0.1"}, false},
      {"BIND=::1\n", {"[::1]"}, {"127.0.0.1"}, true},
      {"BIND=::\n", {"127.0.0.1", "[::1]"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ws.toStdString());
    // IPv6 cases need a usable ::1.
    if (c.needsIpv6 && !v6) continue;
    DataFolder f;
    auto svc = Run(f, c.ws);
    EXPECT_TRUE(svc->Log().contains("web server on port")) << svc->Log().toStdString();
    for (const char* host : c.answering)
      EXPECT_EQ(Curl({Url(host, "/about.cgi", "http")}).exit, 0) << host;
    for (const char* host : c.refused)
      EXPECT_EQ(Curl({Url(host, "/about.cgi", "http")}).exit, 7) << host;
    Stop(*svc);
  }
  // With HTTPS too: the self-signed pair, on 127.0.0.2 only.
  DataFolder f;
  auto svc = Run(f, "TLS=1\nBIND=127.0.0.2\n");
  EXPECT_TRUE(svc->Log().contains(
      QStringLiteral("web server on port %1 (HTTPS), address 127.0.0.2").arg(port)))
      << svc->Log().toStdString();
  // --insecure because curl is not given the made certificate; only which address answers is
  // checked.
  EXPECT_EQ(Curl({"--insecure", Url("127.0.0.2", "/about.cgi")}).exit, 0);
  EXPECT_EQ(Curl({"--insecure", Url("127.0.0.1", "/about.cgi")}).exit, 7);
  Stop(*svc);
}

}  // namespace
