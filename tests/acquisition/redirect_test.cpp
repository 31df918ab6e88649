// Redirect frames received by real listeners on 127.0.0.1, the bounded queue, and a target
// that never answers.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

#include "acquisition/Redir.h"
#include "acquisition/RedirFrame.h"
#include "acquisition/RedirSender.h"
#include "reader_test_support.h"
#include "support/TestUtil.h"

namespace {

// Collects what each accepted connection sent until it closed.
class FrameListener {
 public:
  // Listening on port 0 lets the system choose a free local port, which Port() reports. Each
  // accepted socket gets its own heap buffer, and both of its handlers below share that buffer.
  FrameListener() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        auto* data = new QByteArray;
        // Each handler uses the socket as its context object, so Qt removes it when the socket is
        // deleted.
        QObject::connect(s, &QTcpSocket::readyRead, s, [s, data] { data->append(s->readAll()); });
        QObject::connect(s, &QTcpSocket::disconnected, s, [this, s, data] {
          // Reading once more on disconnect catches bytes that arrived together with the close.
          // The buffer is pushed only at this point, so each entry of frames holds one
          // connection's complete bytes, in the order the connections closed.
          data->append(s->readAll());
          frames.push_back(*data);
          delete data;
          s->deleteLater();
        });
      }
    });
  }
  int Port() const { return server_.serverPort(); }
  std::vector<QByteArray> frames;

 private:
  QTcpServer server_;
};

QByteArray Hex(const char* hex) {
  return QByteArray::fromHex(QByteArray(hex));
}

TEST(RedirectFrame, CheckBytesOfTheKnownFrames) {
  EXPECT_EQ(BuildRedirectFrame(QStringLiteral("$P0$C2T1 23.4 C")),
            Hex("020124503024433254312032332E34204303828C"));
  EXPECT_EQ(BuildRedirectFrame(QStringLiteral("$P0")), Hex("0201245030038484"));
  const QByteArray degree = BuildRedirectFrame(QString::fromUtf8("$P0$C2T 21.0 °C"));
  // The text has 15 characters, so the expected size is one byte per character plus five framing
  // bytes. Encoding the degree sign as UTF-8 would make the frame one byte longer.
  EXPECT_EQ(degree.size(), 15 + 5) << "one byte per character";
  EXPECT_EQ(uint8_t(degree[15]), 0xB0) << "Latin-1 degree sign";
}

TEST(RedirectSender, FramesArriveByteForByteInReadingOrder) {
  FrameListener a, b;
  RedirSender sender;
  sender.SetRunning(true);
  // Frames for a and b are interleaved. This checks that each frame reaches its own target and
  // that a's two frames keep the order they were queued in.
  sender.Enqueue({QStringLiteral("$P0$C2T1 23.4 C"), QStringLiteral("127.0.0.1"), a.Port()});
  sender.Enqueue({QStringLiteral("$P0"), QStringLiteral("127.0.0.1"), b.Port()});
  sender.Enqueue({QStringLiteral("$P0$C1T2 31.0 C"), QStringLiteral("127.0.0.1"), a.Port()});
  ASSERT_TRUE(WaitUntil([&] { return a.frames.size() == 2 && b.frames.size() == 1; }));
  EXPECT_EQ(a.frames[0], Hex("020124503024433254312032332E34204303828C"));
  EXPECT_EQ(b.frames[0], Hex("0201245030038484"));
  EXPECT_EQ(a.frames[1], BuildRedirectFrame(QStringLiteral("$P0$C1T2 31.0 C")));
  // The sent total is waited for on its own rather than taken as already set when the frames
  // arrive.
  ASSERT_TRUE(WaitUntil([&] { return sender.Totals().sent == 3; }));
}

TEST(RedirectSender, FullQueueDropsTheOldestAndWaitsForStart) {
  FrameListener l;
  RedirSender sender(RedirSender::Options{2000, 3});
  // Five records go against a bound of 3 while the sender is stopped. The two oldest, "$P0 0" and
  // "$P0 1", are dropped, and "$P0 2" to "$P0 4" stay queued, which matches the i + 2 in the final
  // loop.
  for (int i = 0; i < 5; ++i)
    sender.Enqueue({QStringLiteral("$P0 %1").arg(i), QStringLiteral("127.0.0.1"), l.Port()});
  // This pause gives a send that should not happen while stopped the time to show up in the
  // listener.
  QThread::msleep(50);
  WaitUntil([] { return false; }, 50);
  EXPECT_TRUE(l.frames.empty()) << "nothing goes out while stopped";
  EXPECT_EQ(sender.Totals().dropped, 2u);
  EXPECT_EQ(sender.Queued(), 3u);
  sender.SetRunning(true);
  ASSERT_TRUE(WaitUntil([&] { return l.frames.size() == 3; }));
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(l.frames[size_t(i)], BuildRedirectFrame(QStringLiteral("$P0 %1").arg(i + 2)));
}

TEST(RedirectSender, RefusedTargetLosesOnlyItsRecord) {
  FrameListener good;
  int closedPort = 0;
  {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }
  RedirSender sender;
  sender.SetRunning(true);
  sender.Enqueue({QStringLiteral("lost"), QStringLiteral("127.0.0.1"), closedPort});
  // "kept" is queued behind the failing record, so its arrival shows that a refused target costs
  // only its own record.
  sender.Enqueue({QStringLiteral("kept"), QStringLiteral("127.0.0.1"), good.Port()});
  ASSERT_TRUE(WaitUntil([&] { return good.frames.size() == 1; }));
  EXPECT_EQ(good.frames[0], BuildRedirectFrame(QStringLiteral("kept")));
  ASSERT_TRUE(WaitUntil([&] { return sender.Totals().failed == 1; }));
}

#ifdef __linux__
TEST(Redirect, SavesStayOnTimeWhileTheTargetIsDead) {
  DeadTarget dead;
  TempDatabase db;
  std::vector<DeviceRecord> rows;
  for (int i = 1; i <= 4; ++i) rows.push_back(MakeDevice(QString::number(i), i, i));
  TestHost host(rows);
  auto redirect = std::make_unique<TRedirect>(host, db.path);
  QElapsedTimer t;
  t.start();
  redirect->StartRedirect(1);
  // Forty frames go to the silent target while the host keeps saving, and the saves must still
  // come on time.
  for (int i = 0; i < 40; ++i)
    redirect->EnqueueRedirect({QStringLiteral("$P0"), QStringLiteral("127.0.0.1"), dead.Port()});
  ASSERT_TRUE(WaitUntil([&] { return host.SaveCount() >= 3; }, 6000));
  EXPECT_LT(t.elapsed(), 3700) << "three saves within about three seconds";
  EXPECT_EQ(redirect->FrameTotals().sent, 0u);
  EXPECT_LE(redirect->FrameTotals().failed, 2u) << "connects hang until their bound";
  const auto records = db.Records();
  EXPECT_GE(records.size(), 8u);  // two or three saves of four devices, whatever the second
  redirect->StopRedirect();
  QElapsedTimer close;
  close.start();
  // Terminate and Join are timed together. This shows that a connect still hanging on the dead
  // target does not delay shutdown.
  redirect->Terminate();
  redirect->Join();
  EXPECT_LT(close.elapsed(), 500) << "a connect in progress does not hold up the close";
}
#endif

}  // namespace
