/*
 * Runs the instance probe as real child processes to check the single-instance lock across
 * processes. A second copy must ask the first to come forward and then exit. A first copy killed
 * outright must not block a later start. All probes of one test get the same temporary folder
 * through TMPDIR, so they meet at the same lock and socket. The fixture kills any probe still
 * running when the test ends.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestUtil.h"

namespace {
// Each probe runs with its own temporary folder, where the lock and the socket live.
struct Probes : ::testing::Test {
  QTemporaryDir tmp;
  std::vector<std::unique_ptr<QProcess>> procs;

  QProcess* Start() {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp.path());
    p->setProcessEnvironment(env);
    p->start(INSTANCE_PROBE, {});
    EXPECT_TRUE(p->waitForStarted(5000));
    procs.push_back(std::move(p));
    return procs.back().get();
  }
  // Output builds up in seen across calls, so text printed before an earlier wait is still found.
  // Polling gives up after 5 s.
  static bool Says(QProcess* p, const char* text, QByteArray& seen) {
    return WaitUntil([&] {
      seen += p->readAllStandardOutput();
      return seen.contains(text);
    }, 5000);
  }
  ~Probes() override {
    for (auto& p : procs) {
      p->kill();
      p->waitForFinished(2000);
    }
  }
};
}  // namespace

TEST_F(Probes, SecondCopyBringsTheFirstForwardAndEnds) {
  QByteArray out1, out2;
  QProcess* first = Start();
  ASSERT_TRUE(Says(first, "first", out1));
  QProcess* second = Start();
  ASSERT_TRUE(second->waitForFinished(5000));
  EXPECT_EQ(second->exitCode(), 0);
  out2 = second->readAllStandardOutput();
  EXPECT_EQ(out2.trimmed(), "second 1");
  EXPECT_TRUE(Says(first, "restored", out1));
}

TEST_F(Probes, ACopyKilledWithoutCleanupNeverBlocksTheNextStart) {
  QByteArray out;
  QProcess* first = Start();
  ASSERT_TRUE(Says(first, "first", out));
  first->kill();  // SIGKILL: the lock file and socket stay behind
  ASSERT_TRUE(first->waitForFinished(5000));
  QByteArray out2;
  QProcess* next = Start();
  EXPECT_TRUE(Says(next, "first", out2)) << out2.constData();
  QByteArray out3;
  QProcess* third = Start();
  ASSERT_TRUE(third->waitForFinished(5000));
  EXPECT_EQ(third->readAllStandardOutput().trimmed(), "second 1");
  EXPECT_TRUE(Says(next, "restored", out2));
}
