#include "runtime/os/readonly.hh"

#include <fcntl.h>

#include <cerrno>

#include "runtime/os/env.hh"

namespace tavimo {

static bool access_denied(int e) {
  return e == EACCES || e == EPERM || e == EROFS;
}

int ReadOnlyFallback::open(Env& env, const std::string& host_path, int flags, bool* read_only) {
  if (read_only) *read_only = false;
  bool watched = armed_ && (flags & O_ACCMODE) == O_RDWR && !(flags & O_CREAT);
  int fd = env.open(host_path, flags);
  if (!watched) return fd;
  int e = errno;
  if (fd >= 0 || !access_denied(e)) {
    armed_ = false;
    errno = e;
    return fd;
  }
  // Denied for update: the same open for reading only; stays armed either way.
  fd = env.open(host_path, (flags & ~O_ACCMODE) | O_RDONLY);
  if (fd >= 0 && read_only) *read_only = true;
  return fd;
}

}  // namespace tavimo
