/*
 * Routes SIGTERM, SIGINT and SIGHUP through a process-wide self-pipe. The handler only writes the
 * signal number as one byte. A QSocketNotifier on the read end calls OnReadable on the watcher's
 * thread, which emits Reload for SIGHUP and Terminate for the others. Because the pipe is made
 * once, CatchReloadEarly and a later watcher share it, and a byte written before the watcher
 * exists waits in the pipe until it is read.
 */
#include "common/SignalWatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};  // the handler writes the signal number; the watcher reads it

void OnSignal(int sig) {
  const unsigned char b = static_cast<unsigned char>(sig);
  // The write end is nonblocking, so when the pipe is full the byte is dropped and the handler
  // never blocks.
  [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
}

bool MakePipe() {
  if (g_pipe[0] < 0 && ::pipe(g_pipe) == 0) {
    for (int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  }
  return g_pipe[0] >= 0;
}

void Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal resume instead of failing with EINTR.
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}
}  // namespace

void SignalWatcher::CatchReloadEarly() {
  if (MakePipe()) Install(SIGHUP);
}

SignalWatcher::SignalWatcher(bool watchReload, QObject* parent) : QObject(parent) {
  if (!MakePipe()) return;
  notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &SignalWatcher::OnReadable);
  Install(SIGTERM);
  Install(SIGINT);
  if (watchReload) Install(SIGHUP);
}

SignalWatcher::~SignalWatcher() {
  // Restores the default actions, so a later signal ends the process instead of going into the
  // pipe.
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::signal(sig, SIG_DFL);
}

void SignalWatcher::OnReadable() {
  unsigned char b = 0;
  if (::read(g_pipe[0], &b, 1) != 1) return;
  if (b == SIGHUP)
    emit Reload();
  else
    emit Terminate(b);
}

#else  // no POSIX signals: the programs end through their own commands only

void SignalWatcher::CatchReloadEarly() {}
SignalWatcher::SignalWatcher(bool, QObject* parent) : QObject(parent) {}
SignalWatcher::~SignalWatcher() = default;
void SignalWatcher::OnReadable() {}

#endif
