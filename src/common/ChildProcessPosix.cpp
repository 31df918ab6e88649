#include "common/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr qsizetype kErrorOutputLimit = 16 * 1024;
constexpr int kPollMs = 50;

// In the child between fork and exec only async-signal-safe calls: the vectors are made before.
[[noreturn]] void Exec(const std::vector<char*>& argv, int errFd) {
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
  }
  dup2(errFd, STDERR_FILENO);
  close_range(3, ~0U, 0);  // no listening socket or database handle of the service goes along
  sigset_t none;           // the signals a caller's thread blocks (SignalWatcher) are its own
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// Reads what the pipe holds; false once the child's end is closed.
bool Drain(int fd, QByteArray& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    if (out.size() < kErrorOutputLimit) out.append(buf, qsizetype(n));
  }
}

// Waits up to kPollMs for output (or just waits, once the pipe is closed).
void Wait(int fd, bool open, QByteArray& out, bool& stillOpen) {
  if (!open) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    return;
  }
  pollfd p{fd, POLLIN, 0};
  poll(&p, 1, kPollMs);
  stillOpen = Drain(fd, out);
}

int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ChildResult RunChild(const QString& program, const QStringList& args,
                     std::chrono::milliseconds bound, const std::atomic<bool>* abort) {
  ChildResult r;
  std::vector<QByteArray> texts{QFile::encodeName(program)};
  for (const QString& a : args) texts.push_back(a.toLocal8Bit());
  std::vector<char*> argv;
  for (QByteArray& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    r.startError = QString::fromLocal8Bit(std::strerror(errno));
    return r;
  }
  const pid_t pid = fork();
  if (pid == 0) Exec(argv, fds[1]);
  close(fds[1]);
  if (pid < 0) {
    r.startError = QString::fromLocal8Bit(std::strerror(errno));
    close(fds[0]);
    return r;
  }
  r.started = true;
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  bool open = true;
  for (;;) {
    Wait(fds[0], open, r.errorOutput, open);
    if (waitpid(pid, &status, WNOHANG) == pid) break;
    r.aborted = abort && abort->load(std::memory_order_acquire);
    r.timedOut = !r.aborted && std::chrono::steady_clock::now() >= deadline;
    if (r.aborted || r.timedOut) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
  }
  if (open) Drain(fds[0], r.errorOutput);
  close(fds[0]);
  r.exitCode = r.aborted || r.timedOut ? -1 : ExitCode(status);
  if (r.exitCode == 127 && r.errorOutput.isEmpty()) {
    r.started = false;
    r.startError = QStringLiteral("%1 could not be run").arg(program);
  }
  return r;
}
