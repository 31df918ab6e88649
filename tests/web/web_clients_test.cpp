// No client can hold the web server for the others, over real sockets on loopback addresses
// that stand for separate machines: one address gets a share of the connections only, a request
// must be in by its deadline (its answer is never timed), the live documents never wait for a
// database request, and a chart request that arrives while the server stops is not left
// suspended.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "acquisition/LiveTables.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"
#include "web/LiveSource.h"
#include "web/WebDocuments.h"
#include "web/WebserverDaemon.h"
#include "web/WebserverEvents.h"
#include "web/WebserverHandler.h"
#include "web_TestClient.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kValues = "{\"values\":[0,35,21.5],\"limits\":[0,2,0]}";
const std::string kStatus =
    "{\"running\":false,\"pause_interval\":10,\"last_pass\":\"\",\"reason\":\"\"}";
const std::string kAlarms = "{\"sensor_count\":2,\"ac\":[\"1\",\"0\"]}";
const std::string kAlarmsRequest =
    "GET /alarms.cgi?start=2024-03-05&stop=2024-03-05T23:59:59 HTTP/1.1\r\nHost: x\r\n\r\n";
const std::string kChartRequest =
    "GET /chart_data.cgi?a=2024-03-05&b=2024-03-06&c=3,7 HTTP/1.1\r\nHost: x\r\n\r\n";

std::string GetText(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

// One request from a source address on a fresh connection; status 0 when it is refused or not
// answered in time.
HttpReply FetchFrom(uint16_t port, const char* source, const std::string& target,
                    int timeoutMs = 2000) {
  RawConnection c(port, source);
  HttpReply r;
  if (c.connected() && c.Send(GetText(target))) c.ReadResponse(&r, timeoutMs);
  return r;
}

long MsSince(Clock::time_point t0) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
}

// Holds the threads that come to it while held, until they are let through one at a time or
// all at once.
class Gate {
 public:
  void Hold() {
    std::lock_guard<std::mutex> g(m_);
    held_ = true;
  }
  void Let(int n) {
    std::lock_guard<std::mutex> g(m_);
    tickets_ += n;
    cv_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    held_ = false;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lk(m_);
    if (!held_) return;
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return !held_ || tickets_ > 0; });
    if (held_) --tickets_;
    --waiting_;
    ++passed_;
    cv_.notify_all();
  }
  // Waits until this many threads have passed and this many wait.
  bool WaitFor(int passed, int waiting, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs),
                        [&] { return passed_ >= passed && waiting_ >= waiting; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false;
  int tickets_ = 0, waiting_ = 0, passed_ = 0;
};

// The live values of the tables, read through a gate.
class GatedLiveSource : public web::TableLiveSource {
 public:
  GatedLiveSource(const LiveTables& live, const DeviceTable& devices, Gate& gate)
      : TableLiveSource(live, devices), gate_(gate) {}
  web::LiveValues Values() const override {
    gate_.Pass();
    return TableLiveSource::Values();
  }

 private:
  Gate& gate_;
};

// SQLite's progress handler: a statement on the server's connection stops at the gate.
int PassGate(void* gate) {
  static_cast<Gate*>(gate)->Pass();
  return 0;
}

class WebClientsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path() + QLatin1Char('/');
    QDir(root_).mkpath(QStringLiteral("Web"));
    storage::Connection db(QStringLiteral("setup"), root_ + "Climora.db");
    storage::SetUpSchema(db);
    db.Exec(
        "insert into sensor ( id, name, units, displaying_format, register, serial_port, "
        "ip_address, tcp_port, unit_id ) values "
        "( 3, 'Hall', 'C', '0.0', '0', 'No use', '127.0.0.1', '1502', '1' ), "
        "( 7, 'Cellar', 'C', '0.00', '20', 'No use', '127.0.0.1', '1502', '1' );");
    db.Exec(
        "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) values "
        "( 3, '2024-03-05 14:30:00.000', 21.5, 0, 0 ), "
        "( 7, '2024-03-05 14:35:00.000', 35, 4, 1 );");
    devices_.Assign(std::vector<DeviceRecord>(2));
    live_.rowValue[1] = 35.0;
    live_.rowStatus[1] = 2;
    live_.rowValue[2] = 21.5;
  }
  void TearDown() override {
    liveGate_.Open();
    dbGate_.Open();
    if (daemon_) daemon_->Stop();
  }

  // The server as the program builds it, with the database connection's statements passing
  // dbGate_ and the live values passing liveGate_.
  void Start(web::ServerLimits limits = {}) {
    daemon_.reset();
    db_ = std::make_unique<storage::Connection>(QStringLiteral("WebConnection"),
                                                root_ + "Climora.db");
    sqlite3_progress_handler(db_->handle(), 1, &PassGate, &dbGate_);
    web::WebSources sources;
    sources.webFolder = root_ + "Web";
    sources.db = db_.get();
    sources.live = &source_;
    sources.dbPath = root_ + "Climora.db";
    sources.version = QStringLiteral("test");
    handler_ = std::make_unique<web::WebRequestHandler>(std::move(sources));
    clients_ = std::make_unique<web::EventClients>();
    daemon_ = std::make_unique<web::WebDaemon>(*handler_, *clients_, limits);
    QString error;
    ASSERT_TRUE(daemon_->Start(0, &error)) << error.toStdString();
    port_ = daemon_->Port();
  }

  QTemporaryDir dir_;
  QString root_;
  LiveTables live_;
  DeviceTable devices_;
  Gate liveGate_, dbGate_;
  GatedLiveSource source_{live_, devices_, liveGate_};
  std::unique_ptr<storage::Connection> db_;
  std::unique_ptr<web::WebRequestHandler> handler_;
  std::unique_ptr<web::EventClients> clients_;
  std::unique_ptr<web::WebDaemon> daemon_;
  uint16_t port_ = 0;
};

// One machine opens more connections than the cap and sends its requests a byte at a time: it
// keeps its share only, and the others are answered. At the caps of soft open-files limits of
// 256 and 1024.
TEST_F(WebClientsTest, OneAddressCannotHoldEveryConnection) {
  for (long soft : {256L, 1024L}) {
    SCOPED_TRACE(soft);
    web::ServerLimits limits;
    limits.connections = web::ConnectionBudget(soft, limits.threads);
    Start(limits);
    const unsigned share = daemon_->ConnectionsPerAddress();
    ASSERT_LT(share, daemon_->ConnectionCap());

    const std::string request = GetText("/values.cgi");
    std::vector<std::unique_ptr<RawConnection>> crowd;
    for (unsigned i = 0; i < daemon_->ConnectionCap() + 15; ++i) {
      crowd.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
      ASSERT_TRUE(crowd.back()->connected());
      crowd.back()->Send(request.substr(0, 1));
    }
    auto held = [&] {
      unsigned n = 0;
      for (auto& c : crowd)
        if (!c->WaitClosed(1)) ++n;
      return n;
    };
    EXPECT_TRUE(WaitUntil([&] { return held() == share; }, 5000)) << held() << " held";

    for (size_t pos = 1; pos < 4; ++pos) {
      for (auto& c : crowd) c->Send(request.substr(pos, 1));
      for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
        const HttpReply r = FetchFrom(port_, source, "/values.cgi");
        EXPECT_EQ(r.status, 200) << source;
        EXPECT_EQ(r.body, kValues) << source;
      }
      EXPECT_EQ(FetchFrom(port_, "127.0.0.2", "/values.cgi", 500).status, 0);
    }
    EXPECT_EQ(held(), share);
  }
}

// A connection whose request is still coming in when the deadline passes is closed, however
// steadily its bytes arrive, and wherever the request stands.
TEST_F(WebClientsTest, ARequestNotInByItsDeadlineIsClosed) {
  web::ServerLimits limits;
  limits.requestDeadlineSeconds = 1;
  limits.sweepMs = 100;
  Start(limits);
  struct Case {
    const char* name;
    std::string head;  // then one byte every 100 ms
  } cases[] = {
      {"request line", "GET /values.cgi?"},
      {"headers", "GET /values.cgi HTTP/1.1\r\nHost: x\r\nX-Slow: "},
      {"body", "POST /sensors.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n"},
      // Timed from the end of the first answer on a kept-alive connection.
      {"second request", GetText("/values.cgi") + "GET /values.cgi HTTP/1.1\r\nX-Slow: "},
  };
  const size_t n = std::size(cases);
  std::vector<std::unique_ptr<RawConnection>> slow;
  std::vector<long> closedAfter(n, -1);
  const auto t0 = Clock::now();
  for (const Case& c : cases) {
    slow.push_back(std::make_unique<RawConnection>(port_, "127.0.0.2"));
    ASSERT_TRUE(slow.back()->Send(c.head)) << c.name;
  }
  while (MsSince(t0) < 5000 && std::count(closedAfter.begin(), closedAfter.end(), -1) > 0) {
    for (size_t i = 0; i < n; ++i) {
      if (closedAfter[i] >= 0) continue;
      if (!slow[i]->Send("a") || slow[i]->WaitClosed(100 / int(n))) closedAfter[i] = MsSince(t0);
    }
  }
  for (size_t i = 0; i < n; ++i) {
    EXPECT_GE(closedAfter[i], 900) << cases[i].name;
    EXPECT_LE(closedAfter[i], 3000) << cases[i].name;
  }
  EXPECT_EQ(slow[3]->buffer().find("HTTP/1.1 200"), 0u) << "the first request was answered";
  EXPECT_EQ(FetchFrom(port_, "127.0.0.2", "/values.cgi").body, kValues);
}

// The deadline is for receiving a request: an event stream, a kept-alive connection asking now
// and then, and a long answer its client reads late all outlast it.
TEST_F(WebClientsTest, TheDeadlineLeavesAnswersAlone) {
  std::string big(16 * 1024 * 1024, 'x');
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + i / 4096 % 26);
  {
    QFile f(root_ + "Web/big.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(big.data(), qint64(big.size()));
  }
  web::ServerLimits limits;
  limits.requestDeadlineSeconds = 1;
  limits.sweepMs = 100;
  Start(limits);

  RawConnection stream(port_);
  ASSERT_TRUE(stream.Send(GetText("/sse.cgi")));
  ASSERT_TRUE(stream.ReadUntil("\"start\"", 3000));
  RawConnection lateReader(port_);
  ASSERT_TRUE(lateReader.Send(GetText("/big.txt")));  // nothing read for a while
  RawConnection keptAlive(port_);
  int asked = 0, answered = 0;
  const auto t0 = Clock::now();
  while (MsSince(t0) < 2500) {
    HttpReply r;
    ++asked;
    if (keptAlive.Send(GetText("/values.cgi")) && keptAlive.ReadResponse(&r, 2000) &&
        r.body == kValues)
      ++answered;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(answered, asked);

  clients_->Push(web::EventText(0, QDateTime::currentDateTime()));
  EXPECT_TRUE(stream.ReadUntil("new_values", 3000));
  HttpReply file;
  ASSERT_TRUE(lateReader.ReadResponse(&file, 20000));
  EXPECT_EQ(file.status, 200);
  EXPECT_TRUE(file.body == big);
}

// A database request held up (here at a gate in SQLite's progress handler, under the request
// lock) holds up no live document: they read the core alone.
TEST_F(WebClientsTest, LiveDocumentsDoNotWaitForADatabaseRequest) {
  Start();
  dbGate_.Hold();
  RawConnection slow(port_);
  ASSERT_TRUE(slow.Send(kAlarmsRequest));
  ASSERT_TRUE(dbGate_.WaitFor(0, 1));
  struct Case {
    const char* target;
    const std::string& body;
  } cases[] = {{"/values.cgi", kValues}, {"/status.cgi", kStatus}};
  for (const Case& c : cases) {
    const HttpReply r = FetchFrom(port_, "127.0.0.1", c.target);
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  dbGate_.Open();
  HttpReply alarms;
  ASSERT_TRUE(slow.ReadResponse(&alarms, 5000));
  EXPECT_EQ(alarms.body, kAlarms);
}

// With one server thread held in a live document, chart requests queue up behind it; the
// server is told to stop, and then the thread goes on to them. None may be left suspended when
// the server stops (libmicrohttpd forbids it): they are refused or closed, and the stop ends.
TEST_F(WebClientsTest, ChartRequestsArrivingWhileTheServerStopsAreRefused) {
  web::ServerLimits limits;
  limits.threads = 1;
  Start(limits);
  RawConnection first(port_), chartBefore(port_), held(port_), chartAfter(port_);
  liveGate_.Hold();
  ASSERT_TRUE(first.Send(GetText("/values.cgi")));
  ASSERT_TRUE(liveGate_.WaitFor(0, 1));
  // Ready together when the thread next looks, on either side of the request it stops at.
  ASSERT_TRUE(chartBefore.Send(kChartRequest));
  ASSERT_TRUE(held.Send(GetText("/values.cgi")));
  ASSERT_TRUE(chartAfter.Send(kChartRequest));
  liveGate_.Let(1);
  ASSERT_TRUE(liveGate_.WaitFor(1, 1));

  auto stopped = std::async(std::launch::async, [&] { daemon_->Stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the stop waits for the thread
  liveGate_.Open();
  if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the server did not stop";
    std::_Exit(1);
  }
  for (RawConnection* c : {&chartBefore, &chartAfter}) {
    c->WaitClosed(3000);
    if (!c->buffer().empty()) {
      EXPECT_EQ(RawConnection::ParseHead(c->buffer()).status, 503);
    }
  }
}

}  // namespace
