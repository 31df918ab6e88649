#pragma once
// Runs a helper program and waits for it within a bound: the program and its arguments as a
// vector (never through a shell), standard input and output on /dev/null, standard error kept
// (its first 16 KiB) for the message of a failure. A child still running at the bound, or when
// abort turns true, is killed. The POSIX side is ChildProcessPosix.cpp.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>

struct ChildResult {
  bool started = false;   // false: it could not be started (startError says why)
  bool timedOut = false;  // killed at the bound
  bool aborted = false;   // killed because abort turned true
  int exitCode = -1;      // its exit status when it ended by itself; -1 after a signal
  QString startError;
  QByteArray errorOutput;

  bool Succeeded() const { return started && !timedOut && !aborted && exitCode == 0; }
};

ChildResult RunChild(const QString& program, const QStringList& args,
                     std::chrono::milliseconds bound, const std::atomic<bool>* abort = nullptr);
