// The web server's descriptor budget over real sockets: with the open-files limit lowered and a
// crowd of idle connections and event streams held by another process, a fresh request is
// answered or refused at once, streams stay within their slots and overflow, and the process can
// still open sockets and a database file for its other work.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"
#include "web/FileLimit.h"
#include "web/LiveSource.h"
#include "web/Webserver.h"
#include "web/WebserverDaemon.h"
#include "web/WebserverEvents.h"
#include "web_TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;

rlimit Limits() {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  return l;
}

bool SetSoftLimit(rlim_t soft) {
  rlimit l = Limits();
  l.rlim_cur = std::min(soft, l.rlim_max);
  return ::setrlimit(RLIMIT_NOFILE, &l) == 0;
}

// A fresh /values.cgi: its status (0 when the server closed the connection instead) and how long
// the answer or the refusal took.
struct Outcome {
  int status = 0;
  bool settled = false;  // answered whole or closed, not left waiting
  long ms = 0;
};
Outcome FreshValues(uint16_t port) {
  const auto t0 = Clock::now();
  Outcome o;
  RawConnection c(port);
  if (c.connected() && c.Send("GET /values.cgi HTTP/1.1\r\nHost: x\r\n\r\n")) {
    HttpReply r;
    if (c.ReadResponse(&r, 3000)) {
      o.status = r.status;
      o.settled = true;
    } else {
      o.settled = c.WaitClosed(100);  // refused: closed without an answer
    }
  } else {
    o.settled = true;  // refused before a request could be sent
  }
  o.ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  return o;
}

// A crowd of clients from many machines, in a process of its own (web_flood_client).
class Crowd {
 public:
  Crowd(uint16_t port, int idle, int streams) {
    p_.setProgram(QStringLiteral(CLIMORA_FLOOD_CLIENT));
    p_.setArguments({QString::number(port), QString::number(idle), QString::number(streams)});
    p_.start();
  }
  ~Crowd() {
    p_.closeWriteChannel();
    if (!p_.waitForFinished(5000)) p_.kill();
    p_.waitForFinished(2000);
  }
  // The counts it prints once every client is connected; empty when it does not get there.
  QMap<QString, int> WaitReady() {
    QByteArray out;
    while (!out.contains("ready") && p_.waitForReadyRead(60000)) out += p_.readAllStandardOutput();
    QMap<QString, int> counts;
    static const QRegularExpression item(QStringLiteral("(\\w+)=(\\d+)"));
    auto it = item.globalMatch(QString::fromLatin1(out));
    while (it.hasNext()) {
      const auto m = it.next();
      counts[m.captured(1)] = m.captured(2).toInt();
    }
    return counts;
  }

 private:
  QProcess p_;
};

class WebLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Limits();
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path() + QLatin1Char('/');
    storage::Connection db(QStringLiteral("setup"), root_ + "Climora.db");
    storage::SetUpSchema(db);
    devices_.Assign(std::vector<DeviceRecord>(2));
    setup_.applicationFolder = root_;
    setup_.dbPath = root_ + "Climora.db";
    setup_.live = &source_;
    setup_.port = 0;
  }
  void TearDown() override {
    server_.reset();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  // Outgoing connections to a local listener, as the polling thread and the mail make them,
  // and a query on a database connection of its own.
  void OtherWorkStillOpensFiles() {
    const uint16_t port = FreePort();
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 16), 0);
    {
      std::vector<std::unique_ptr<RawConnection>> links;
      for (int i = 0; i < 8; ++i) {
        links.push_back(std::make_unique<RawConnection>(port));
        EXPECT_TRUE(links.back()->connected()) << "link " << i;
      }
    }
    ::close(listener);
    storage::Connection db(QStringLiteral("other work"), root_ + "Climora.db");
    storage::Statement st(db, "select count(*) from sensor;");
    EXPECT_TRUE(st.Next());
  }

  rlimit saved_{};
  QTemporaryDir dir_;
  QString root_;
  LiveTables live_;
  DeviceTable devices_;
  web::TableLiveSource source_{live_, devices_};
  WebServerSetup setup_;
  std::unique_ptr<TFormWebServer> server_;
};

TEST_F(WebLimitsTest, RaisingTheLimitTakesTheSoftLimitToTheHardOne) {
  const rlimit l = Limits();
  if (l.rlim_max < 300) GTEST_SKIP() << "hard limit too low to lower the soft one";
  ASSERT_TRUE(SetSoftLimit(200));
  EXPECT_EQ(web::OpenFileLimit(), 200);
  const long raised = web::RaiseOpenFileLimit();
  EXPECT_EQ(rlim_t(raised), std::min<rlim_t>(Limits().rlim_cur, rlim_t(1) << 30));
  EXPECT_EQ(Limits().rlim_cur, l.rlim_max);
}

TEST_F(WebLimitsTest, TheCapLeavesTheReserveFree) {
  for (long soft : {64L, 256L, 1024L, 4096L, 65536L}) {
    const unsigned cap = web::ConnectionBudget(soft, 4);
    EXPECT_GE(cap, 8u) << soft;
    EXPECT_LE(cap, web::kMaxWebConnections) << soft;
    // Two descriptors per connection, one more per thread for a race past the cap.
    if (soft >= 256) {
      EXPECT_LE(2 * (cap + 4) + web::kProcessReserve, unsigned(soft)) << soft;
    }
    // One client address leaves room for the others.
    EXPECT_GE(web::AddressBudget(cap), 1u) << soft;
    EXPECT_LE(web::AddressBudget(cap), cap / 2) << soft;
  }
}

// With few descriptors (256) the cap is small and most of the crowd is refused; with the full
// budget the crowd of 1,100 idle connections and 1,100 streams is held. Either way a fresh
// request never waits, and streams never take more than their slots and overflow.
TEST_F(WebLimitsTest, AFreshRequestIsAnsweredOrRefusedAtOnceBesideACrowd) {
  struct Case {
    rlim_t soft;
    int idle, streams;
    bool answered;  // the crowd stays below the cap: the fresh request must be answered
  } cases[] = {{256, 20, 300, false}, {8192, 1100, 1100, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soft);
    if (Limits().rlim_max < c.soft) {
      std::printf("hard open-files limit below %lu: case skipped\n", (unsigned long)c.soft);
      continue;
    }
    ASSERT_TRUE(SetSoftLimit(c.soft));
    server_ = std::make_unique<TFormWebServer>(setup_);
    ASSERT_TRUE(server_->IsListening());
    const uint16_t port = server_->ListeningPort();
    const unsigned cap = server_->ConnectionCap();
    EXPECT_EQ(cap, web::ConnectionBudget(long(c.soft), web::ServerLimits{}.threads));

    Crowd crowd(port, c.idle, c.streams);
    const QMap<QString, int> seen = crowd.WaitReady();
    ASSERT_TRUE(seen.contains(QStringLiteral("streams_held")));
    for (auto it = seen.begin(); it != seen.end(); ++it)
      std::printf("%s=%d ", qPrintable(it.key()), it.value());
    std::printf("(cap %u)\n", cap);
    EXPECT_LE(seen.value(QStringLiteral("streams_held")),
              web::EventClients::kSlots + web::EventClients::kOverflow);
    EXPECT_LE(server_->EventClientCount(), web::EventClients::kSlots);
    EXPECT_LE(server_->OpenConnections(), cap + web::ServerLimits{}.threads);
    if (c.answered) {
      // Idle connections may already have met the idle timeout (10 s) on a slow machine; no
      // client was refused.
      EXPECT_EQ(seen.value(QStringLiteral("refused")), 0);
      EXPECT_EQ(seen.value(QStringLiteral("streams_held")),
                web::EventClients::kSlots + web::EventClients::kOverflow);
      EXPECT_EQ(seen.value(QStringLiteral("closed_after_start")),
                c.streams - web::EventClients::kSlots - web::EventClients::kOverflow);
    } else {
      EXPECT_GT(seen.value(QStringLiteral("refused")), 0);
    }

    for (int i = 0; i < 5; ++i) {
      const Outcome o = FreshValues(port);
      EXPECT_TRUE(o.settled) << "attempt " << i;
      EXPECT_LT(o.ms, 1000) << "attempt " << i;
      if (c.answered) {
        EXPECT_EQ(o.status, 200) << "attempt " << i;
      }
    }
    OtherWorkStillOpensFiles();
    server_.reset();
  }
}

}  // namespace
