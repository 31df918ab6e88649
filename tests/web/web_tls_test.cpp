// HTTPS in the web server: the certificate files and the messages for bad ones, the self-signed
// pair, the [WS] settings, and the server over real TLS connections on loopback: only HTTPS is
// served, the request deadline and the per-address share hold during and after the handshake,
// event streams live and end over TLS, and new settings or files restart it only when changed.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <chrono>

#include "acquisition/LiveTables.h"
#include "common/IniFile.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"
#include "web/LiveSource.h"
#include "web/TlsFiles.h"
#include "web/WebSettings.h"
#include "web/Webserver.h"
#include "web/WebserverDaemon.h"
#include "web_TestClient.h"
#include "web_tls_support.h"

namespace {

using Clock = std::chrono::steady_clock;
const std::string kStart = "data: {\"ntf_type\":\"start\"}";

mode_t ModeOf(const QString& path) {
  struct stat st {};
  ::stat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

class TlsFilesTest : public ::testing::Test {
 protected:
  QString Put(const QString& name, const std::string& text) {
    tlstest::WriteText(dir_.filePath(name), text);
    return dir_.filePath(name);
  }
  QTemporaryDir dir_;
  tlstest::Pem ca_ = tlstest::MakeCa("Climora test CA");
  tlstest::Pem server_ = tlstest::MakeServer(ca_, 2);
};

// Each bad pair is refused with the file at fault named, and no message carries key material.
TEST_F(TlsFilesTest, BadFilesAreNamedAndRefused) {
  const tlstest::Pem other = tlstest::MakeServer(ca_, 3);
  struct Case {
    const char* what;
    std::string cert, key;  // "-": no such file
    QString expected;
  } cases[] = {
      {"no certificate file", "-", server_.key, "the certificate file %1 cannot be read"},
      {"no key file", server_.cert, "-", "the key file %2 cannot be read"},
      {"no PEM in the certificate", "hello", server_.key, "%1 holds no PEM certificate"},
      {"a certificate for a key", server_.cert, server_.cert, "%2 holds no PEM private key"},
      {"an encrypted key", server_.cert, tlstest::EncryptedKey(server_.key, "pw"),
       "the key file %2 is encrypted"},
      {"another certificate's key", server_.cert, other.key,
       "the key in %2 does not belong to the certificate in %1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString cert = dir_.filePath("c.pem"), key = dir_.filePath("k.pem");
    QFile::remove(cert);
    QFile::remove(key);
    if (c.cert != "-") Put("c.pem", c.cert);
    if (c.key != "-") Put("k.pem", c.key);
    web::TlsMaterial m;
    QString error;
    EXPECT_FALSE(web::LoadTlsFiles(cert, key, &m, &error));
    const QString expected = QString(c.expected).replace("%1", cert).replace("%2", key);
    EXPECT_TRUE(error.contains(expected)) << error.toStdString();
    EXPECT_FALSE(error.contains("BEGIN") ||
                 error.contains(QString::fromStdString(server_.key.substr(40, 20))))
        << error.toStdString();
    EXPECT_TRUE(m.keyPem.isEmpty());
  }
}

// A file with the server's certificate and then its authority's is read whole; the fingerprint
// is the server's.
TEST_F(TlsFilesTest, AChainFileKeepsEveryCertificate) {
  const QString cert = Put("chain.pem", server_.cert + ca_.cert);
  const QString key = Put("key.pem", server_.key);
  web::TlsMaterial m;
  QString error;
  ASSERT_TRUE(web::LoadTlsFiles(cert, key, &m, &error)) << error.toStdString();
  EXPECT_EQ(m.fingerprint.toStdString(), tlstest::Fingerprint(server_.cert));
  EXPECT_EQ(m.certPem.count("BEGIN CERTIFICATE"), 2);
  EXPECT_TRUE(m.keyPem.startsWith("-----BEGIN PRIVATE KEY-----"));
}

TEST_F(TlsFilesTest, TheSelfSignedPairIsMadeOnceAndKeptPrivate) {
  const QString cert = dir_.filePath(web::kSelfSignedCert);
  const QString key = dir_.filePath(web::kSelfSignedKey);
  bool made = false;
  QString error;
  ASSERT_TRUE(web::EnsureSelfSigned(cert, key, "logger-7.example", &made, &error))
      << error.toStdString();
  EXPECT_TRUE(made);
  EXPECT_EQ(ModeOf(key), 0600u);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files).size(), 2) << "no temporary file is left";
  web::TlsMaterial first;
  ASSERT_TRUE(web::LoadTlsFiles(cert, key, &first, &error)) << error.toStdString();

  // Names and validity, as a client checks them.
  const std::string pem = tlstest::ReadText(cert);
  BIO* b = BIO_new_mem_buf(pem.data(), int(pem.size()));
  X509* x = PEM_read_bio_X509(b, nullptr, nullptr, nullptr);
  BIO_free(b);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(X509_check_host(x, "logger-7.example", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(x, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(x, "::1", 0), 1);
  EXPECT_EQ(X509_check_host(x, "other.example", 0, 0, nullptr), 0);
  int days = 0, secs = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &secs, nullptr, X509_get0_notAfter(x)), 1);
  EXPECT_GT(days, 9 * 365);
  X509_free(x);

  // Later starts reuse the pair as it is.
  ASSERT_TRUE(web::EnsureSelfSigned(cert, key, "logger-7.example", &made, &error));
  EXPECT_FALSE(made);
  EXPECT_EQ(tlstest::ReadText(cert), pem);

  // A pair missing its key is made anew.
  QFile::remove(key);
  ASSERT_TRUE(web::EnsureSelfSigned(cert, key, "logger-7.example", &made, &error));
  EXPECT_TRUE(made);
  web::TlsMaterial second;
  ASSERT_TRUE(web::LoadTlsFiles(cert, key, &second, &error)) << error.toStdString();
  EXPECT_NE(second.fingerprint, first.fingerprint);
}

TEST(WebSettingsTest, ReadsTheWsKeys) {
  QTemporaryDir dir;
  const QString data = dir.path();
  struct Case {
    const char* ini;
    bool tls;
    QString cert, key;
    bool selfSigned;
    QString bind, error;
  } cases[] = {
      {"[WS]\nPORT=8080\n", false, {}, {}, false, {}, {}},
      {"[WS]\nTLS=0\nTLS_CERT=a.pem\nTLS_KEY=b.pem\n", false, {}, {}, false, {}, {}},
      {"[WS]\nTLS=1\n", true, data + "/Climora-tls.crt", data + "/Climora-tls.key", true, {}, {}},
      {"[WS]\nTLS=1\nTLS_CERT=tls/a.pem\nTLS_KEY=/etc/b.pem\n",
       true,
       data + "/tls/a.pem",
       "/etc/b.pem",
       false,
       {},
       {}},
      {"[WS]\nTLS=1\nTLS_CERT=a.pem\n",
       true,
       {},
       {},
       false,
       {},
       "setting WS/TLS_CERT is given without WS/TLS_KEY"},
      {"[WS]\nTLS=yes\n", false, {}, {}, false, {}, "setting WS/TLS = \"yes\" is not 0 or 1"},
      {"[WS]\nBIND=127.0.0.2\n", false, {}, {}, false, "127.0.0.2", {}},
      {"[WS]\nBIND=::1\n", false, {}, {}, false, "::1", {}},
      {"[WS]\nBIND=\" [::1] \"\n", false, {}, {}, false, "[::1]", {}},
      {"[WS]\nBIND=localhost\nTLS=1\n",
       false,
       {},
       {},
       false,
       "localhost",
       "setting WS/BIND = \"localhost\" is not an IPv4 or IPv6 address"},
      {"[WS]\nBIND=127.0.0.256\n",
       false,
       {},
       {},
       false,
       "127.0.0.256",
       "setting WS/BIND = \"127.0.0.256\" is not an IPv4 or IPv6 address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    tlstest::WriteText(dir.filePath("Climora.INI"), c.ini);
    const web::WebSettings s = web::WebSettings::Read(IniFile(dir.filePath("Climora.INI")), data);
    EXPECT_EQ(s.listen.tls, c.tls);
    EXPECT_EQ(s.listen.certPath, c.cert);
    EXPECT_EQ(s.listen.keyPath, c.key);
    EXPECT_EQ(s.listen.selfSigned, c.selfSigned);
    EXPECT_EQ(s.listen.bind, c.bind);
    EXPECT_EQ(s.listen.error, c.error);
  }
}

// The server behind TFormWebServer with files signed by a test authority.
class HttpsServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path() + QLatin1Char('/');
    QDir(root_).mkpath(QStringLiteral("Web"));
    tlstest::WriteText(root_ + "Web/index.html", "<html>climora</html>");
    storage::Connection db(QStringLiteral("setup"), root_ + "Climora.db");
    storage::SetUpSchema(db);
    devices_.Assign(std::vector<DeviceRecord>(1));
    live_.rowValue[1] = 21.5;
    Install(server_);
    setup_.applicationFolder = root_;
    setup_.dbPath = root_ + "Climora.db";
    setup_.live = &liveSource_;
    setup_.port = FreePort();
    setup_.listen.tls = true;
    setup_.listen.certPath = root_ + "server.crt";
    setup_.listen.keyPath = root_ + "server.key";
  }
  void TearDown() override { web_.reset(); }

  void Install(const tlstest::Pem& pem) {
    tlstest::WriteText(root_ + "server.crt", pem.cert);
    tlstest::WriteText(root_ + "server.key", pem.key);
  }
  // A port found free may be taken by a test running beside this one before the server binds
  // it: another free port is tried then.
  void Start(web::ServerLimits limits = {}) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      web_ = std::make_unique<TFormWebServer>(setup_, limits);
      if (web_->IsListening() || !web_->ListenError().contains("already in use")) break;
      setup_.port = FreePort();
    }
    ASSERT_TRUE(web_->IsListening()) << web_->ListenError().toStdString();
    port_ = web_->ListeningPort();
  }
  web::WebSettings Settings() const {
    web::WebSettings s;
    s.port = setup_.port;
    s.listen = setup_.listen;
    return s;
  }
  // An event stream over TLS, its start read.
  std::unique_ptr<tlstest::Client> OpenStream() {
    auto c = std::make_unique<tlstest::Client>();
    EXPECT_TRUE(c->Connect(port_, ca_.cert));
    EXPECT_TRUE(c->Send("GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_TRUE(c->ReadUntil(kStart, 5000)) << c->buffer();
    return c;
  }

  QTemporaryDir dir_;
  QString root_;
  LiveTables live_;
  DeviceTable devices_;
  web::TableLiveSource liveSource_{live_, devices_};
  tlstest::Pem ca_ = tlstest::MakeCa("Climora test CA");
  tlstest::Pem server_ = tlstest::MakeServer(ca_, 2);
  WebServerSetup setup_;
  std::unique_ptr<TFormWebServer> web_;
  uint16_t port_ = 0;
};

TEST_F(HttpsServerTest, ServesOnlyHttpsWithTheGivenCertificate) {
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(web_->Secure());
  tlstest::Client c;
  ASSERT_TRUE(c.Connect(port_, ca_.cert)) << "the certificate verifies for 127.0.0.1";
  EXPECT_EQ(c.PeerFingerprint(), tlstest::Fingerprint(server_.cert));
  c.Send("GET /values.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(c.ReadUntil("{\"values\":[0,21.5],\"limits\":[0,0]}", 5000)) << c.buffer();
  EXPECT_TRUE(
      web_->ListenNotes().contains(QStringLiteral("web server certificate SHA-256 fingerprint ") +
                                   QString::fromStdString(tlstest::Fingerprint(server_.cert))));

  // A chart document (read by a thread of its own while the connection sleeps) comes too.
  EXPECT_NE(tlstest::GetOverTls(port_, "/chart_data.cgi?a=2024-03-05&b=2024-03-06&c=1", ca_.cert)
                .find("HTTP/1.1 200 OK"),
            std::string::npos);

  // TLS 1.2 is the oldest version served.
  for (const int version : {TLS1_VERSION, TLS1_1_VERSION, TLS1_2_VERSION}) {
    tlstest::Client old;
    old.SetMaxVersion(version);
    EXPECT_EQ(old.ConnectTcp(port_) && old.Handshake(ca_.cert), version == TLS1_2_VERSION)
        << std::hex << version;
  }

  // Plain HTTP on the same port gets no HTTP answer.
  const HttpReply plain = Get(port_, "/values.cgi");
  EXPECT_EQ(plain.status, 0) << plain.raw;
  EXPECT_EQ(plain.raw.find("values"), std::string::npos);
}

// A client that sends its TLS hello, or after the handshake its request, a byte at a time is
// cut at the request deadline, though each byte restarts the idle timeout.
TEST_F(HttpsServerTest, TheRequestDeadlineCoversTheHandshakeAndTheRequest) {
  web::ServerLimits limits;
  limits.requestDeadlineSeconds = 1;
  limits.sweepMs = 100;
  limits.idleTimeoutSeconds = 30;
  ASSERT_NO_FATAL_FAILURE(Start(limits));
  for (const bool handshakeFirst : {false, true}) {
    SCOPED_TRACE(handshakeFirst ? "request" : "handshake");
    tlstest::Client c;
    ASSERT_TRUE(c.ConnectTcp(port_));
    // A request, or the first bytes of a ClientHello announcing 512 bytes.
    const std::string bytes = handshakeFirst
                                  ? std::string("GET /values.cgi HTTP/1.1\r\nHost: x")
                                  : std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);
    if (handshakeFirst) {
      ASSERT_TRUE(c.Handshake(ca_.cert));
    }
    const auto t0 = Clock::now();
    bool cut = false;
    for (size_t i = 0; i < 40 && !cut; ++i) {  // at most 8 s
      if (handshakeFirst)
        cut = !c.Send(bytes.substr(i % bytes.size(), 1));
      else
        cut = ::send(c.fd(), &bytes[i % bytes.size()], 1, MSG_NOSIGNAL) != 1;
      cut = c.WaitClosed(200) || cut;
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_TRUE(cut);
    EXPECT_LT(ms, 4000);
  }
  // The server goes on for everyone else.
  EXPECT_NE(tlstest::GetOverTls(port_, "/values.cgi", ca_.cert).find("200 OK"), std::string::npos);
}

// One address keeps its share of the connections over TLS as over plain HTTP; another address
// is served.
TEST_F(HttpsServerTest, OneAddressKeepsItsShare) {
  web::ServerLimits limits;
  limits.connectionsPerAddress = 2;
  ASSERT_NO_FATAL_FAILURE(Start(limits));
  tlstest::Client a, b, c, other;
  ASSERT_TRUE(a.ConnectTcp(port_, "127.0.0.1", "127.0.0.2") && a.Handshake(ca_.cert));
  ASSERT_TRUE(b.ConnectTcp(port_, "127.0.0.1", "127.0.0.2") && b.Handshake(ca_.cert));
  EXPECT_FALSE(c.ConnectTcp(port_, "127.0.0.1", "127.0.0.2") && c.Handshake(ca_.cert, 3000));
  ASSERT_TRUE(other.ConnectTcp(port_, "127.0.0.1", "127.0.0.3") && other.Handshake(ca_.cert));
  other.Send("GET /values.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(other.ReadUntil("\"values\"", 5000)) << other.buffer();
}

// An event stream over TLS outlives the request deadline, gets the pushes, and its slot is freed
// by the sweep once its client has closed with the closing alert, with no push to find it.
TEST_F(HttpsServerTest, AnEventStreamLivesAndEndsOverTls) {
  web::ServerLimits limits;
  limits.requestDeadlineSeconds = 1;
  limits.sweepMs = 100;
  ASSERT_NO_FATAL_FAILURE(Start(limits));
  auto stream = OpenStream();
  ASSERT_TRUE(WaitUntil([&] { return web_->EventClientCount() == 1; }));
  QThread::msleep(1500);
  web_->PushEvent(1, QDateTime::currentDateTime());
  EXPECT_TRUE(stream->ReadUntil("new_record", 5000)) << stream->buffer();
  stream->CloseNotify();
  EXPECT_TRUE(WaitUntil([&] { return web_->EventClientCount() == 0; }, 3000));
}

// New settings or files restart the server; the same ones leave it (and its streams) alone; a
// key that does not fit stops it with the reason, and a good pair brings it back.
TEST_F(HttpsServerTest, ApplyRestartsOnlyWhenSomethingChanged) {
  ASSERT_NO_FATAL_FAILURE(Start());
  auto stream = OpenStream();
  EXPECT_FALSE(web_->Apply(Settings()));
  EXPECT_FALSE(stream->WaitClosed(300)) << "the stream stays open";

  const tlstest::Pem renewed = tlstest::MakeServer(ca_, 3);
  Install(renewed);
  EXPECT_TRUE(web_->Apply(Settings()));
  tlstest::Client c;
  ASSERT_TRUE(c.Connect(port_, ca_.cert));
  EXPECT_EQ(c.PeerFingerprint(), tlstest::Fingerprint(renewed.cert));

  tlstest::WriteText(root_ + "server.key", server_.key);
  EXPECT_FALSE(web_->Apply(Settings()));
  EXPECT_FALSE(web_->IsListening());
  EXPECT_FALSE(web_->Secure());
  EXPECT_TRUE(web_->ListenError().contains("does not belong to the certificate"))
      << web_->ListenError().toStdString();
  EXPECT_FALSE(tlstest::Client().ConnectTcp(port_)) << "no listener with a broken pair";

  Install(server_);
  EXPECT_TRUE(web_->Apply(Settings()));
  EXPECT_NE(tlstest::GetOverTls(port_, "/values.cgi", ca_.cert).find("200 OK"), std::string::npos);
}

}  // namespace
