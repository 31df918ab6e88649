// Helper programs run without a shell and within a bound: arguments reach the program exactly
// as given (blanks, quotes and shell signs included), standard error comes back for the
// message, and a program that does not end in time is killed at the bound.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "common/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

TEST(ChildProcess, ArgumentsExitCodesAndStandardError) {
  struct Case {
    const char* what;
    QString program;
    QStringList args;
    bool started;
    int exitCode;
    QByteArray errorOutput;
  } cases[] = {
      {"arguments arrive verbatim, one each",
       "/bin/sh",
       {"-c", R"(printf '%s|' "$@" >&2)", "sh", "a b", "$(touch x)", ";", "'\""},
       true,
       0,
       "a b|$(touch x)|;|'\"|"},
      {"an exit code and its words",
       "/bin/sh",
       {"-c", "echo no database >&2; exit 3"},
       true,
       3,
       "no database\n"},
      {"standard output is not kept", "/bin/sh", {"-c", "echo out; exit 0"}, true, 0, ""},
      {"a program that does not exist", "/nonexistent/climora-report-pdf", {}, false, 127, ""},
  };
  for (const Case& c : cases) {
    const ChildResult r = RunChild(c.program, c.args, 10s);
    EXPECT_EQ(r.started, c.started) << c.what;
    EXPECT_FALSE(r.timedOut) << c.what;
    EXPECT_EQ(r.exitCode, c.exitCode) << c.what;
    EXPECT_EQ(r.errorOutput, c.errorOutput) << c.what;
    EXPECT_EQ(r.Succeeded(), c.started && c.exitCode == 0) << c.what;
    EXPECT_EQ(r.startError.isEmpty(), c.started) << c.what;
  }
}

TEST(ChildProcess, KilledAtTheBoundOrWhenAborted) {
  QElapsedTimer t;
  t.start();
  ChildResult r = RunChild("/bin/sleep", {"30"}, 300ms);
  EXPECT_TRUE(r.timedOut);
  EXPECT_FALSE(r.Succeeded());
  EXPECT_LT(t.elapsed(), 3000);

  std::atomic<bool> abort{true};
  t.restart();
  r = RunChild("/bin/sleep", {"30"}, 30s, &abort);
  EXPECT_TRUE(r.aborted);
  EXPECT_FALSE(r.timedOut);
  EXPECT_LT(t.elapsed(), 3000);
}

}  // namespace
