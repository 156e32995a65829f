// The printer: a device or file written by appending, or a command fed on its input.
#include "runtime/printer.hh"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

extern char** environ;

namespace tavimo {

namespace {

bool is_device_path(const std::string& path) {
  return path.rfind("/dev/", 0) == 0;
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Writes to a command whose reader is gone must fail with EPIPE instead of ending us.
class IgnorePipeSignal {
 public:
  IgnorePipeSignal() {
    struct sigaction ign {};
    ign.sa_handler = SIG_IGN;
    sigemptyset(&ign.sa_mask);
    ::sigaction(SIGPIPE, &ign, &old_);
  }
  ~IgnorePipeSignal() { ::sigaction(SIGPIPE, &old_, nullptr); }

 private:
  struct sigaction old_ {};
};

}  // namespace

Printer::~Printer() {
  finish();
}

std::string Printer::target() {
  std::string t = env_.getenv("TAVIMO_PRINTER");
  return t.empty() ? "|lp" : t;
}

bool Printer::ready() {
  std::string t = target();
  if (t[0] == '|') {
    std::istringstream words(t.substr(1));
    std::string program;
    if (!(words >> program)) return false;
    if (program.find('/') != std::string::npos) return executable(program);
    std::string path = env_.getenv("PATH");
    size_t start = 0;
    while (start <= path.size()) {
      size_t end = path.find(':', start);
      if (end == std::string::npos) end = path.size();
      std::string dir = path.substr(start, end - start);
      if (executable((dir.empty() ? "." : dir) + "/" + program)) return true;
      start = end + 1;
    }
    return false;
  }
  if (fd_ >= 0) return true;
  // Non-blocking, so a FIFO without a reader answers ENXIO at once instead of waiting.
  int fd = env_.open(t, O_WRONLY | O_NONBLOCK | O_APPEND);
  if (fd >= 0) {
    env_.close(fd);
    return true;
  }
  if (errno != ENOENT || is_device_path(t)) return false;
  // A print file that does not exist yet is created by the first write.
  std::string dir = dir_of(t);
  struct stat st;
  return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(dir.c_str(), W_OK | X_OK) == 0;
}

bool Printer::write(const std::string& bytes) {
  if (bytes.empty()) return true;
  std::string t = target();
  if (fd_ < 0) {
    if (t[0] == '|') {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) return false;
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
      // The screen belongs to us: what the command says is not shown.
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      std::string command = t.substr(1);
      char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), command.data(), nullptr};
      pid_t pid;
      int err = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
      posix_spawn_file_actions_destroy(&actions);
      ::close(fds[0]);
      if (err != 0) {
        ::close(fds[1]);
        errno = err;
        return false;
      }
      fd_ = fds[1];
      pid_ = pid;
    } else {
      int fd = env_.open(t, O_WRONLY | O_NONBLOCK | O_APPEND);
      if (fd < 0 && errno == ENOENT && !is_device_path(t)) {
        fd = env_.create_new(t);
        if (fd < 0 && errno == EEXIST) fd = env_.open(t, O_WRONLY | O_NONBLOCK | O_APPEND);
      }
      if (fd < 0) return false;
      // Opened without waiting; the job's writes may wait for a slow device.
      int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      fd_ = fd;
    }
  }
  bool ok = true;
  {
    IgnorePipeSignal guard;
    // A printer that stops taking data is a printer failure, not a program that hangs: each
    // piece is sent only once the device can take it, within the stall timeout.
    constexpr size_t kPiece = 4096;
    for (size_t at = 0; ok && at < bytes.size(); at += kPiece) {
      pollfd p{fd_, POLLOUT, 0};
      int r;
      do {
        r = ::poll(&p, 1, stall_timeout_ms_);
      } while (r < 0 && errno == EINTR);
      if (r == 0) errno = ETIMEDOUT;
      ok = r > 0 && (p.revents & (POLLERR | POLLNVAL)) == 0 &&
           env_.write(fd_, bytes.data() + at, std::min(kPiece, bytes.size() - at));
    }
  }
  if (!ok) {
    int saved = errno;
    finish();
    errno = saved;
  }
  return ok;
}

bool Printer::finish() {
  if (fd_ < 0) return true;
  env_.close(fd_);
  fd_ = -1;
  if (pid_ < 0) return true;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  pid_ = -1;
  return r > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tavimo
