#include "web/FileLimit.h"

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace web {

#ifdef _WIN32

// Windows sockets are not counted against a descriptor limit.
long RaiseOpenFileLimit() {
  return -1;
}
long OpenFileLimit() {
  return -1;
}

#else

namespace {

long AsLong(rlim_t v) {
  constexpr rlim_t kMax = rlim_t(1) << 30;  // "unlimited" and huge values: plenty
  return long(v == RLIM_INFINITY || v > kMax ? kMax : v);
}

}  // namespace

long RaiseOpenFileLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
  if (l.rlim_cur != l.rlim_max) {
    rlimit raised = l;
    raised.rlim_cur = l.rlim_max;
    // macOS refuses a soft limit above OPEN_MAX with an unlimited hard limit; keep what we had.
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) l = raised;
  }
  return AsLong(l.rlim_cur);
}

long OpenFileLimit() {
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return -1;
  return AsLong(l.rlim_cur);
}

#endif

}  // namespace web
