// The web server over real sockets on 127.0.0.1: routes, documents byte for byte, files and the
// folder's boundary, limits, the event stream on the wire, its 50 slots, restart and a port in
// use.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <ctime>
#include <thread>

#include "acquisition/LiveTables.h"
#include "common/SystemSettings.h"
#include "devices/DeviceTable.h"
#include "storage/Database.h"
#include "storage/Schema.h"
#include "support/TestUtil.h"
#include "web/LiveSource.h"
#include "web/WebDocuments.h"
#include "web/Webserver.h"
#include "web/WebserverDaemon.h"
#include "web_TestClient.h"
#include "web_zone.h"

namespace {

// The first event every stream receives. OpenStream waits for it together with the chunk's closing
// CR LF.
const std::string kStartChunkText = "data: {\"ntf_type\":\"start\"}\r\n\r\n";
// The /sensors.cgi body for the two rows SetUp inserts, with decimals taken from the '0.00' and
// '0.0' display formats. The literal is split after each unit's hex escape because a hex escape
// would otherwise swallow the following C as another hex digit.
const std::string kSensors =
    "{\"sensor_count\":2,\"sensor\":["
    "{\"name\":\"Cellar\",\"unit\":\"\xc2\xb0"
    "C\",\"decimals\":2,\"id\":\"7\"},"
    "{\"name\":\"Hall\",\"unit\":\"\xc2\xb0"
    "C\",\"decimals\":1,\"id\":\"3\"}]}";

void WriteFile(const QString& path, const QByteArray& content) {
  QFile f(path);
  // ASSERT in a void helper returns from the helper only, not from the test.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(content);
}

// Chunk framing on the wire: hexadecimal size without leading zeros, CR LF, data, CR LF. The
// size's letters may come in either case (HTTP reads them alike).
std::string Chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + data + "\r\n";
}
std::string LowerChunkSizes(std::string wire) {
  size_t pos = 0;
  while (pos < wire.size()) {
    const size_t eol = wire.find("\r\n", pos);
    // A tail without a line end is left as it is.
    if (eol == std::string::npos) break;
    const size_t len = std::stoul(wire.substr(pos, eol - pos), nullptr, 16);
    for (size_t i = pos; i < eol; ++i) wire[i] = char(std::tolower(wire[i]));
    pos = eol + 2 + len + 2;
  }
  return wire;
}

// The body of a chunked answer; false when its framing is broken or it has no last chunk.
bool Dechunk(const std::string& wire, std::string* body) {
  size_t pos = 0;
  body->clear();
  for (;;) {
    const size_t eol = wire.find("\r\n", pos);
    if (eol == std::string::npos) return false;
    // Stops at the zero-size chunk and ignores whatever follows it. A chunk whose data and CR LF
    // have not all arrived fails the framing check.
    const size_t len = std::stoul(wire.substr(pos, eol - pos), nullptr, 16);
    if (len == 0) return true;
    if (wire.size() < eol + 2 + len + 2) return false;
    body->append(wire, eol + 2, len);
    pos = eol + 2 + len + 2;
  }
}

// Reads a whole chunked answer on c; its head goes to head.
bool ReadChunked(RawConnection& c, HttpReply* head, std::string* body, int timeoutMs) {
  // The buffer accumulates everything read so far, so the head and the start of the body may
  // already be in it.
  if (!c.ReadUntil("\r\n\r\n", timeoutMs)) return false;
  const size_t end = c.buffer().find("\r\n\r\n") + 4;
  *head = RawConnection::ParseHead(c.buffer().substr(0, end));
  // The last chunk shows up as CR LF 0 CR LF CR LF, the CR LF being the end of the chunk before
  // it. Dechunk then sees only the bytes after the head.
  if (!c.ReadUntil("\r\n0\r\n\r\n", timeoutMs)) return false;
  return Dechunk(c.buffer().substr(end), body);
}

// Live values plus the logger's state, for the status document.
class StatusLiveSource : public web::TableLiveSource {
 public:
  using TableLiveSource::TableLiveSource;
  // Returns the public field, so a test sets status before each request to change the next answer.
  web::LoggerStatus Status() const override { return status; }
  web::LoggerStatus status;
};

class WebServerTest : public ::testing::Test {
 protected:
  // Builds the Web folder with its files and places secret.txt outside it, plus a symbolic link
  // inside the folder pointing to it, for the folder-boundary test.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    root_ = dir_.path() + QLatin1Char('/');
    QDir(root_).mkpath(QStringLiteral("Web/images"));
    WriteFile(root_ + "Web/index.html", "<html>climora</html>");
    // The length is given explicitly because the data begins with NUL bytes and would otherwise
    // end at the first one.
    WriteFile(root_ + "Web/images/favicon.ico", QByteArray("\x00\x00\x01\x00icon", 8));
    WriteFile(root_ + "Web/style.css", "body{}");
    WriteFile(root_ + "Web/logo.PNG", "png?");
    WriteFile(root_ + "secret.txt", "TOP SECRET");
    QFile::link(root_ + "secret.txt", root_ + "Web/link_out.txt");

    storage::Connection db(QStringLiteral("setup"), root_ + "Climora.db");
    storage::SetUpSchema(db);
    db.Exec(
        "insert into sensor ( id, name, units, displaying_format, register, serial_port, "
        "ip_address, tcp_port, unit_id ) values ( 3, 'Hall', '\xc2\xb0"
        "C', '0.0', '0', "
        "'No use', '127.0.0.1', '1502', '1' ), ( 7, 'Cellar', '\xc2\xb0"
        "C', '0.00', '20', "
        "'No use', '127.0.0.1', '1502', '1' );");
    // Sensor 7's 14:35 row has alarm 1, and its 15:00 row stores -100 as both value and status.
    db.Exec(
        "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) values "
        "( 3, '2024-03-05 14:30:00.000', 21.5, 0, 0 ), "
        "( 7, '2024-03-05 14:35:00.000', 35, 4, 1 ), "
        "( 7, '2024-03-05 15:00:00.000', -100, -100, 0 );");

    // Live rows are indexed from 1, so /values.cgi reads [0,35,21.5] with limits [0,2,0], index 0
    // staying 0.
    devices_.Assign(std::vector<DeviceRecord>(2));
    live_.rowValue[1] = 35.0;
    live_.rowStatus[1] = 2;
    live_.rowValue[2] = 21.5;
    ctx_.applicationFolder = root_;
    ctx_.dbPath = root_ + "Climora.db";
    ctx_.live = &liveSource_;
    // Port 0 lets the system choose a free port, which ListeningPort later reports.
    settings_.webPort = 0;
    ctx_.port = settings_.webPort;
  }

  void Start(web::ServerLimits limits = {}) {
    server_ = std::make_unique<TFormWebServer>(ctx_, limits);
    ASSERT_TRUE(server_->IsListening()) << server_->ListenError().toStdString();
    // Every request in the test goes to this port.
    port_ = server_->ListeningPort();
  }

  // Opens an event stream and reads its head and first chunk.
  std::unique_ptr<RawConnection> OpenStream(HttpReply* head = nullptr) {
    auto c = std::make_unique<RawConnection>(port_);
    EXPECT_TRUE(c->Send("GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    // Waiting for the chunk's trailing CR LF too makes the buffer end on a chunk boundary. Erasing
    // the head then leaves only the start chunk, so later searches see events alone.
    EXPECT_TRUE(c->ReadUntil(kStartChunkText + "\r\n", 5000));
    const size_t end = c->buffer().find("\r\n\r\n") + 4;
    if (head) *head = RawConnection::ParseHead(c->buffer().substr(0, end));
    c->buffer().erase(0, end);
    return c;
  }

  QTemporaryDir dir_;
  QString root_;
  LiveTables live_;
  DeviceTable devices_;
  SystemSettings settings_;
  StatusLiveSource liveSource_{live_, devices_};
  WebServerSetup ctx_;
  std::unique_ptr<TFormWebServer> server_;
  uint16_t port_ = 0;
};

TEST_F(WebServerTest, DocumentsByteForByte) {
  Start();
  struct Case {
    const char* target;
    std::string body;
  } cases[] = {
      {"/sensors.cgi", kSensors},
      {"/values.cgi", "{\"values\":[0,35,21.5],\"limits\":[0,2,0]}"},
      {"/about.cgi", "{\"version\":\"Version 3.02.09 ModBus, YDN\"}"},
      {"/alarms.cgi?start=2024-03-05&stop=2024-03-05T23:59:59",
       "{\"sensor_count\":2,\"ac\":[\"1\",\"0\"]}"},
      // Parameters count by position whatever their names; an offset is taken away.
      {"/alarms.cgi?x=2024-03-05T15%3A40%3A00%2B01%3A00&y=2024-03-06",
       "{\"sensor_count\":1,\"ac\":[\"0\"]}"},
      {"/chart_data.cgi?start=2024-03-05&stop=2024-03-06&ids=3,7",
       "[[\"2024-03-05T14:30:00.000+01:00\",21.5,0,3],"
       "[\"2024-03-05T14:35:00.000+01:00\",35,4,7],"
       "[\"2024-03-05T15:00:00.000+01:00\",-100,-100,7]]"},
      {"/chart_data.cgi?a=2024-03-05&b=2024-03-06&c=3",
       "[[\"2024-03-05T14:30:00.000+01:00\",21.5,0,3]]"},
      {"/chart_data.cgi?start=2030-01-01&stop=2030-01-02&ids=3", ""},
      {"/nothing.cgi", ""},
  };
  for (const Case& c : cases) {
    const HttpReply r = Get(port_, c.target);
    // Every document, the empty ones too, is answered 200 as text/html with its exact length.
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_EQ(r.Header("content-type"), "text/html; charset=utf-8") << c.target;
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.body.size())) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(WebServerTest, EmptyDeviceList) {
  devices_.Clear();
  storage::Connection db(QStringLiteral("setup"), root_ + "Climora.db");
  db.Exec("delete from sensor;");
  Start();
  // With no devices, the values list still keeps its leading 0 entry.
  EXPECT_EQ(Get(port_, "/sensors.cgi").body, "{\"sensor_count\":0}");
  EXPECT_EQ(Get(port_, "/values.cgi").body, "{\"values\":[0],\"limits\":[0]}");
}

TEST_F(WebServerTest, ParametersThatAreNoDatesOrIdsAreRefusedWithoutDetails) {
  Start();
  for (const char* target :
       {"/alarms.cgi", "/alarms.cgi?start=2024-03-05", "/alarms.cgi?start=yesterday&stop=today",
        "/chart_data.cgi?start=2024-13-01&stop=2024-03-06&ids=3"}) {
    const HttpReply r = Get(port_, target);
    // A missing stop date, words instead of dates, and month 13 all get the same 500 and fixed
    // text.
    EXPECT_EQ(r.status, 500) << target;
    EXPECT_EQ(r.body, "Invalid date-time parameter") << target;
  }
  // An id list that is not a list of integers never reaches the statement.
  const HttpReply r =
      Get(port_, "/chart_data.cgi?s=2024-03-05&e=2024-03-06&ids=3)%3Bdrop%20table%20sensor%3B--");
  // The id list carrying SQL text gives an empty 200 answer, and the sensor table is still there
  // afterwards.
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(Get(port_, "/sensors.cgi").body, kSensors);
}

TEST_F(WebServerTest, DatabaseFailureGivesAnEmptyAnswer) {
  // The file has no tables, so each database query fails and the answer is empty.
  ctx_.dbPath = root_ + "Empty.db";  // a file without the tables
  Start();
  for (const char* target : {"/sensors.cgi", "/alarms.cgi?a=2024-03-05&b=2024-03-06",
                             "/chart_data.cgi?a=2024-03-05&b=2024-03-06&c=3"}) {
    const HttpReply r = Get(port_, target);
    EXPECT_EQ(r.status, 200) << target;
    EXPECT_EQ(r.body, "") << target;
  }
  // /values.cgi is still answered.
  EXPECT_EQ(Get(port_, "/values.cgi").status, 200);
}

TEST_F(WebServerTest, FilesAndTheirTypes) {
  Start();
  struct Case {
    const char* target;
    int status;
    const char* type;
    std::string body;
  } cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>climora</html>"},
      {"/index.html", 200, "text/html; charset=utf-8", "<html>climora</html>"},
      {"/favicon.ico", 200, "image/x_icon; charset=utf-8", std::string("\x00\x00\x01\x00icon", 8)},
      {"/style.css", 200, "text/css; charset=utf-8", "body{}"},
      // Extensions are compared case-sensitively: a capital one gets the default type.
      {"/logo.PNG", 200, "text/html; charset=utf-8", "png?"},
      {"/missing.png", 404, "image/png; charset=utf-8", "404 Not Found"},
      {"/INDEX.HTML", 404, "text/html; charset=utf-8", "404 Not Found"},
      {"/images", 404, "text/html; charset=utf-8", "404 Not Found"},
  };
  for (const Case& c : cases) {
    const HttpReply r = Get(port_, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.Header("content-type"), c.type) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

TEST_F(WebServerTest, PathsLeavingTheWebFolderAreNotFound) {
  Start();
  // Covers dot segments spelled out, percent-encoded in either case, with an encoded slash or
  // backslash, an absolute-form target, and the symbolic link that leads outside the folder.
  for (const char* target :
       {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E/secret.txt", "/images/../../secret.txt",
        "/images/..%2f..%2fsecret.txt", "/..%5csecret.txt", "/link_out.txt",
        "http://127.0.0.1/../secret.txt", "/%2e%2e%2f%2e%2e%2f%2e%2e%2fetc/passwd"}) {
    const HttpReply r = Get(port_, target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << target;
  }
}

TEST_F(WebServerTest, MethodRules) {
  Start();
  const HttpReply head = Fetch(port_, "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(head.status, 400);
  EXPECT_EQ(head.Header("content-type"), "text/html");
  // HEAD is refused with 400 and sends no body, so Fetch must not wait for the 15 bytes the length
  // announces.
  EXPECT_EQ(head.Header("content-length"), "15");  // "400 Bad Request"; HEAD answers carry no body

  const HttpReply post =
      Fetch(port_, "POST /sensors.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=b");
  // POST to a document route answers like GET, and the three-byte body is ignored.
  EXPECT_EQ(post.status, 200);
  EXPECT_EQ(post.body, kSensors);

  // A POST or PUT to a file, DELETE, and a lowercase method are all answered 200 with an empty
  // body.
  for (const char* request : {"POST /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                              "PUT /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
                              "DELETE /sensors.cgi HTTP/1.1\r\nHost: x\r\n\r\n",
                              "get /index.html HTTP/1.1\r\nHost: x\r\n\r\n"}) {
    const HttpReply r = Fetch(port_, request);
    EXPECT_EQ(r.status, 200) << request;
    EXPECT_EQ(r.body, "") << request;
  }
}

TEST_F(WebServerTest, OversizedRequestsAreRefusedAndTheServerGoesOn) {
  Start();
  const HttpReply big =
      Fetch(port_, "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(100000, 'a') + "\r\n\r\n");
  EXPECT_GE(big.status, 400);
  EXPECT_LT(big.status, 500);

  const HttpReply declared =
      Fetch(port_, "POST /sensors.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
  // The declared length alone is refused with 413 before any body is sent.
  EXPECT_EQ(declared.status, 413);

  RawConnection chunked(port_);
  chunked.Send("POST /sensors.cgi HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
  // A body of unknown length: the connection is closed once it passes the limit (1 MiB).
  const std::string piece(65536, 'x');
  int sent = 0;
  bool closed = false;
  for (; sent < 64 && !closed; ++sent) {
    if (!chunked.Send(Chunk(piece))) break;
    // ReadFor returns false once the peer has closed the connection.
    closed = !chunked.ReadFor(5);
  }
  closed = closed || chunked.WaitClosed(3000);
  EXPECT_TRUE(closed);
  EXPECT_LE(sent, 20);

  // The server keeps answering afterwards.
  EXPECT_EQ(Get(port_, "/about.cgi").status, 200);
}

TEST_F(WebServerTest, EventStreamOnTheWire) {
  Start();
  auto c = std::make_unique<RawConnection>(port_);
  ASSERT_TRUE(c->Send("GET /sse.cgi HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  ASSERT_TRUE(c->ReadUntil(kStartChunkText + "\r\n", 5000));
  const size_t end = c->buffer().find("\r\n\r\n") + 4;
  const HttpReply head = RawConnection::ParseHead(c->buffer().substr(0, end));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "text/event-stream; charset=utf-8");
  EXPECT_EQ(head.Header("cache-control"), "no-cache");
  EXPECT_EQ(head.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(QByteArray::fromStdString(head.Header("connection")).toLower(), "keep-alive");
  // 1e is 30, the length of the start event including its blank line.
  EXPECT_EQ(LowerChunkSizes(c->buffer().substr(end)),
            "1e\r\ndata: {\"ntf_type\":\"start\"}\r\n\r\n\r\n");
  c->buffer().clear();

  // The stream must be registered before the push, or the events would miss it.
  ASSERT_TRUE(WaitUntil([&] { return server_->EventClientCount() == 1; }));
  const QDateTime t(QDate(2024, 3, 5), QTime(14, 30), Qt::LocalTime);
  // Event 0 is sent as new_values and event 1 as new_record, each dated from the given time.
  server_->PushEvent(0, t);
  server_->PushEvent(1, t.addSecs(30));
  const std::string first =
      "data: {\"ntf_type\":\"new_values\",\"date\":\"2024-03-05T14:30:00.000+01:00\"}\r\n\r\n";
  const std::string second =
      "data: {\"ntf_type\":\"new_record\",\"date\":\"2024-03-05T14:30:30.000+01:00\"}\r\n\r\n";
  // 4a is 74: 6 bytes for "data: ", 64 for the JSON object and 4 for the two CR LF.
  const std::string expected = "4a\r\n" + first + "\r\n" + "4a\r\n" + second + "\r\n";
  ASSERT_TRUE(c->ReadAtLeast(expected.size(), 3000));
  EXPECT_EQ(LowerChunkSizes(c->buffer()), expected);
}

TEST_F(WebServerTest, PostedStreamGetsItsStartButNoEvents) {
  Start();
  RawConnection c(port_);
  c.Send("POST /sse.cgi HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(c.ReadUntil(kStartChunkText, 5000));
  c.buffer().clear();
  server_->PushEvent(0, QDateTime::currentDateTime());
  // True with an empty buffer means the connection stays open but receives nothing.
  EXPECT_TRUE(c.ReadFor(300));
  EXPECT_EQ(c.buffer(), "");
  EXPECT_EQ(server_->EventClientCount(), 0);
}

TEST_F(WebServerTest, FiftySlotsThenAFreedSlotIsTakenAgain) {
  Start();
  std::vector<std::unique_ptr<RawConnection>> clients;
  // The 51st stream still gets its start chunk, but no slot.
  for (int i = 0; i < 51; ++i) clients.push_back(OpenStream());
  ASSERT_TRUE(WaitUntil([&] { return server_->EventClientCount() == 50; }));

  // ReadUntil waits up to a second for each client, so the stream without a slot costs one second
  // per count.
  auto countReceivers = [&](const std::string& text) {
    int n = 0;
    for (auto& c : clients) {
      if (!c) continue;
      if (c->ReadUntil(text, 1000)) ++n;
    }
    return n;
  };
  server_->PushEvent(0, QDateTime::currentDateTime());
  EXPECT_EQ(countReceivers("new_values"), 50);

  // One entered client leaves; the next new client takes its slot.
  for (auto& c : clients) {
    if (c->buffer().find("new_values") != std::string::npos) {
      c.reset();
      break;
    }
  }
  clients.push_back(OpenStream());
  ASSERT_TRUE(WaitUntil([&] { return server_->EventClientCount() == 50; }));
  server_->PushEvent(1, QDateTime::currentDateTime());
  EXPECT_EQ(countReceivers("new_record"), 50);
  // The newest stream gets the freed slot, not the one that stayed outside.
  EXPECT_NE(clients.back()->buffer().find("new_record"), std::string::npos);
}

TEST_F(WebServerTest, IdleStreamsOutliveTheIdleTimeoutAndGoneClientsAreSwept) {
  web::ServerLimits limits;
  // A one-second idle timeout and a 100 ms sweep keep the waits below short.
  limits.idleTimeoutSeconds = 1;
  limits.sweepMs = 100;
  Start(limits);
  auto stream = OpenStream();
  auto leaving = OpenStream();
  ASSERT_TRUE(WaitUntil([&] { return server_->EventClientCount() == 2; }));

  RawConnection idle(port_);
  idle.Send("GET /about.cgi HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpReply r;
  ASSERT_TRUE(idle.ReadResponse(&r, 3000));
  leaving.reset();
  EXPECT_TRUE(idle.WaitClosed(4000));         // an idle keep-alive connection times out
  // By the time the idle connection has closed, the sweep has already run.
  EXPECT_EQ(server_->EventClientCount(), 1);  // the stream that left was swept

  server_->PushEvent(0, QDateTime::currentDateTime());
  // The remaining stream outlives the idle timeout and still receives events.
  EXPECT_TRUE(stream->ReadUntil("new_values", 3000));
}

TEST_F(WebServerTest, RestartMovesToTheNewPortAndEndsOpenStreams) {
  Start();
  auto stream = OpenStream();
  const uint16_t oldPort = port_;
  const uint16_t newPort = FreePort();
  server_->RestartServer(newPort);
  ASSERT_TRUE(server_->IsListening());
  EXPECT_EQ(server_->ListeningPort(), newPort);
  EXPECT_TRUE(stream->WaitClosed(3000));
  // The old port refuses connections after the restart.
  EXPECT_FALSE(RawConnection(oldPort).connected());
  EXPECT_EQ(Get(newPort, "/about.cgi").status, 200);
}

TEST_F(WebServerTest, PortInUseIsReportedAndTheProgramGoesOn) {
  // Binding on every address with port 0 takes a free port, and getsockname then reads which one
  // it got.
  const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(blocker, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(blocker, reinterpret_cast<sockaddr*>(&a), &len);
  settings_.webPort = ntohs(a.sin_port);
  ctx_.port = settings_.webPort;

  server_ = std::make_unique<TFormWebServer>(ctx_);
  QString message;
  QObject::connect(server_.get(), &TFormWebServer::ListenFailed, server_.get(),
                   [&](const QString& m) { message = m; });
  // The failure is reported through ListenFailed, after construction.
  ASSERT_TRUE(WaitUntil([&] { return !message.isEmpty(); }));
  EXPECT_TRUE(message.contains(QString::number(settings_.webPort))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("in use"))) << message.toStdString();
  EXPECT_FALSE(server_->IsListening());
  server_->PushEvent(0, QDateTime::currentDateTime());  // harmless without a server

  message.clear();
  server_->RestartServer(settings_.webPort);
  // Restarting on the port still in use reports again before RestartServer returns.
  EXPECT_FALSE(message.isEmpty());
  // Port 0 then succeeds, so the server recovers without a new object.
  server_->RestartServer(0);
  ASSERT_TRUE(server_->IsListening());
  EXPECT_EQ(Get(server_->ListeningPort(), "/about.cgi").status, 200);
  ::close(blocker);
}

TEST_F(WebServerTest, RequestsAndPushesSideBySide) {
  Start();
  auto stream = OpenStream();
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    // Each worker sends 100 requests, alternating documents, over a single keep-alive connection.
    // A failure ends that worker early, so 400 good answers means every request succeeded.
    workers.emplace_back([&] {
      RawConnection c(port_);
      for (int i = 0; i < 100; ++i) {
        HttpReply r;
        const char* target = i % 2 ? "/values.cgi" : "/sensors.cgi";
        if (!c.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n") ||
            !c.ReadResponse(&r, 5000))
          return;
        if (r.status == 200 && r.body.rfind("{\"", 0) == 0) ++good;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    {
      // Live values change under the snapshot lock while the workers read them.
      std::lock_guard<std::mutex> g(live_.snapshotLock);
      live_.rowValue[1] = 20.0 + i;
    }
    server_->PushEvent(0, QDateTime::currentDateTime());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (auto& t : workers) t.join();
  EXPECT_EQ(good.load(), 400);
  EXPECT_TRUE(stream->ReadUntil("new_values", 3000));
}

TEST_F(WebServerTest, StatusDocumentLikeTheValues) {
  Start();
  struct Case {
    web::LoggerStatus status;
    std::string body;
  } cases[] = {
      {{true, 10, QDateTime(QDate(2024, 3, 5), QTime(14, 30), Qt::LocalTime), {}, {}},
       "{\"running\":true,\"pause_interval\":10,"
       "\"last_pass\":\"2024-03-05T14:30:00.000+01:00\",\"reason\":\"\"}"},
      {{true, 5, QDateTime(QDate(2024, 7, 1), QTime(8, 0, 5), Qt::LocalTime), {}, {}},
       "{\"running\":true,\"pause_interval\":5,"
       "\"last_pass\":\"2024-07-01T08:00:05.000+02:00\",\"reason\":\"\"}"},
      {{false, 30, QDateTime(), {}, {}},
       "{\"running\":false,\"pause_interval\":30,\"last_pass\":\"\",\"reason\":\"\"}"},
      // Each device with its status and the reason of its last failed reading, after the fields
      // older clients read, which keep their bytes.
      {{true,
        10,
        QDateTime(),
        {},
        {{3, "Hall", "Error", "no answer within the timeout"},
         {7, "Cold \"room\"", "OK", ""},
         {9, "Roof", "", ""}}},
       "{\"running\":true,\"pause_interval\":10,\"last_pass\":\"\",\"reason\":\"\","
       "\"devices\":[{\"sensor_id\":3,\"name\":\"Hall\",\"status\":\"Error\","
       "\"reason\":\"no answer within the timeout\"},"
       "{\"sensor_id\":7,\"name\":\"Cold \\\"room\\\"\",\"status\":\"OK\",\"reason\":\"\"},"
       "{\"sensor_id\":9,\"name\":\"Roof\",\"status\":\"\",\"reason\":\"\"}]}"},
      // Why logging is off, after the fields the wall screen already reads.
      {{false, 10, QDateTime(), "PAUSE_INTERVAL=5s is not a whole number; fix the \"setting\"", {}},
       "{\"running\":false,\"pause_interval\":10,\"last_pass\":\"\",\"reason\":"
       "\"PAUSE_INTERVAL=5s is not a whole number; fix the \\\"setting\\\"\"}"},
  };
  // Fetched once, as the reference for the headers.
  const HttpReply values = Get(port_, "/values.cgi");
  for (const Case& c : cases) {
    liveSource_.status = c.status;
    const HttpReply r = Get(port_, "/status.cgi");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.body.size()));
    // The same headers as the live values, apart from the length.
    auto headers = r.headers, expected = values.headers;
    headers.erase("content-length"), expected.erase("content-length");
    headers.erase("date"), expected.erase("date");
    EXPECT_EQ(headers, expected);
  }
}

// A chart document longer than the head goes out chunked as it is read, with the very bytes of
// the whole document; shorter ones keep their length (DocumentsByteForByte).
TEST_F(WebServerTest, LongChartDocumentsAreStreamedWithTheSameBytes) {
  {
    storage::Connection db(QStringLiteral("fill"), root_ + "Climora.db");
    storage::Transaction t(db);
    // 20,000 rows, with every third row for sensor 3 and the others for sensor 7. Each group of
    // three shares a time 7 seconds after the last one, and every 50th row has status -100.
    db.Exec(
        "with recursive n(i) as ( select 0 union all select i + 1 from n where i < 19999 ) "
        "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) "
        "select case i % 3 when 0 then 3 else 7 end, "
        "strftime('%Y-%m-%d %H:%M:%S.000', '2024-04-01', '+' || ( i / 3 * 7 ) || ' seconds'), "
        "( i % 500 ) / 8.0 - 20, case i % 50 when 0 then -100 else i % 3 end, 0 from n;");
    // A row whose time cannot be read, so the reference and the streamed document must treat it
    // the same way.
    db.Exec(
        "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) values "
        "( 3, 'not a time', 1.25, 0, 0 );");
    t.Commit();
  }
  web::ServerLimits limits;
  // With a 4096-byte head, any document longer than that goes out chunked.
  limits.chartHeadBytes = 4096;
  Start(limits);
  const std::string target = "/chart_data.cgi?a=2024-03-01&b=2024-05-01&c=3,7";
  std::string expected;
  {
    storage::Connection db(QStringLiteral("reference"), root_ + "Climora.db");
    // The reference is built on a separate database connection.
    expected = web::ChartDocument(db, "2024-03-01 00:00:00.000", "2024-05-01 00:00:00.000", {3, 7})
                   .toStdString();
  }
  ASSERT_GT(expected.size(), 500000u);

  RawConnection c(port_);
  ASSERT_TRUE(c.Send("GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply head;
  std::string body;
  ASSERT_TRUE(ReadChunked(c, &head, &body, 20000));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(head.Header("transfer-encoding"), "chunked");
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_TRUE(body == expected);

  // The connection goes on with a short document of its own length.
  c.buffer().clear();
  ASSERT_TRUE(
      c.Send("GET /chart_data.cgi?a=2024-03-05&b=2024-03-06&c=3 HTTP/1.1\r\nHost: x\r\n\r\n"));
  HttpReply shortOne;
  ASSERT_TRUE(c.ReadResponse(&shortOne, 5000));
  EXPECT_EQ(shortOne.body, "[[\"2024-03-05T14:30:00.000+01:00\",21.5,0,3]]");
}

// A client that does not read its chart document holds no lock: the other documents are
// answered meanwhile, and stopping the server ends the stream.
TEST_F(WebServerTest, AnUnreadChartDocumentBlocksNothing) {
  {
    storage::Connection db(QStringLiteral("fill"), root_ + "Climora.db");
    // 200,000 rows for sensor 3, one second apart, so the document far outgrows the socket
    // buffers.
    db.Exec(
        "with recursive n(i) as ( select 0 union all select i + 1 from n where i < 199999 ) "
        "insert into measured_data ( sensor_id, dt, measured_value, status, alarm ) "
        "select 3, strftime('%Y-%m-%d %H:%M:%S.000', '2024-04-01', '+' || i || ' seconds'), "
        "i / 4.0, 0, 0 from n;");
  }
  web::ServerLimits limits;
  limits.chartHeadBytes = 4096;
  Start(limits);
  std::vector<std::unique_ptr<RawConnection>> stalled;
  for (int i = 0; i < 2; ++i) {
    stalled.push_back(std::make_unique<RawConnection>(port_));
    stalled.back()->Send(
        "GET /chart_data.cgi?a=2024-03-01&b=2024-05-01&c=3 HTTP/1.1\r\nHost: x\r\n\r\n");
    // The two clients stop reading, which leaves the server's writes to them stalled.
    ASSERT_TRUE(stalled.back()->ReadUntil("[[", 5000));  // then it reads no more
  }
  for (const char* target :
       {"/values.cgi", "/sensors.cgi", "/alarms.cgi?a=2024-03-05&b=2024-03-06"}) {
    // Each request must be answered within 2 seconds despite the stalled clients.
    const HttpReply r =
        Fetch(port_, std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n", 2000);
    EXPECT_EQ(r.status, 200) << target;
  }
  EXPECT_EQ(Get(port_, "/sensors.cgi").body, kSensors);
  server_->RestartServer(FreePort());
  // Restarting closes the stalled chart connections.
  for (auto& c : stalled) EXPECT_TRUE(c->WaitClosed(5000));
}

}  // namespace
