/*
 * Implements the abort flag with a nonblocking pipe: Trigger sets the flag and puts one byte in
 * the pipe, Clear takes it out again, and Sleep polls the read end so that setting the abort ends
 * a sleep at once.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "acquisition/LinkAbort.h"

LinkAbort::LinkAbort() {
  if (::pipe(pipe_) != 0) {
    // Without a pipe WakeHandle gives -1 and Sleep becomes a plain sleep that cannot be cut short.
    pipe_[0] = pipe_[1] = -1;
    return;
  }
  for (int fd : pipe_) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
}

LinkAbort::~LinkAbort() {
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void LinkAbort::Trigger() {
  std::lock_guard lock(mutex_);
  // Only the change from clear to set writes, so the pipe holds at most one byte.
  if (set_.exchange(true, std::memory_order_acq_rel)) return;
  if (pipe_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipe_[1], &byte, 1);
  }
}

void LinkAbort::Clear() {
  std::lock_guard lock(mutex_);
  if (!set_.exchange(false, std::memory_order_acq_rel)) return;
  if (pipe_[0] >= 0) {
    char byte;
    [[maybe_unused]] ssize_t n = ::read(pipe_[0], &byte, 1);
  }
}

bool LinkAbort::Sleep(int ms) const {
  if (IsSet()) return false;
  if (pipe_[0] < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return !IsSet();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The poll timeout is worked out again after each wake, rounded up, so an interrupted poll
    // waits only for the rest.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return !IsSet();
    pollfd p{pipe_[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r > 0 || IsSet()) return false;
    if (r < 0 && errno != EINTR) return !IsSet();
  }
}
