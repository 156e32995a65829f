// The printer: a device or file written by appending, or a command fed on its input.
#include "runtime/os/printer.hh"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <sstream>

namespace tavimo {

namespace {

bool is_device_path(const std::string& path) {
  return path.rfind("/dev/", 0) == 0;
}

// An unnamed file for what a printer command says, so that its error can be shown once it
// fails; -1 when none can be made (the command then says it to nobody).
int unnamed_output_file(Env& env) {
  std::string dir = env.getenv("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  int fd = env.open(dir, O_TMPFILE | O_RDWR);
  if (fd >= 0) return fd;
  // A file system without unnamed files: a new name, removed at once.
  const std::string name = dir + "/.tavimo-printer-" + std::to_string(env.process_id()) + "-" +
                           std::to_string(env.epoch_ns());
  fd = env.create_new(name, 0600);
  if (fd >= 0) env.remove(name);
  return fd;
}

// The last line of text in what a failed command wrote, without control characters.
std::string last_line(Env& env, int fd) {
  constexpr uint64_t kTail = 4096;
  const uint64_t size = env.file_size(fd);
  if (size == 0) return "";
  const uint64_t from = size > kTail ? size - kTail : 0;
  std::string tail(static_cast<size_t>(size - from), '\0');
  const long n = env.pread(fd, tail.data(), tail.size(), from);
  tail.resize(n > 0 ? static_cast<size_t>(n) : 0);
  std::string line;
  size_t end = tail.size();
  while (line.empty() && end > 0) {
    const size_t start = tail.rfind('\n', end - 1);
    const size_t begin = start == std::string::npos ? 0 : start + 1;
    for (size_t i = begin; i < end; ++i) {
      const unsigned char c = static_cast<unsigned char>(tail[i]);
      if (c >= 32 && c != 127)
        line += static_cast<char>(c);
      else if (c == '\t')
        line += ' ';
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (start == std::string::npos) break;
    end = start;
  }
  const size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? "" : line.substr(first);
}

std::string dir_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Whether `path` is a program this process may run; otherwise why not.
bool executable(Env& env, const std::string& path, std::string* reason = nullptr) {
  const char* why = nullptr;
  const int fd = env.open(path, O_PATH);  // follows links, as running it does
  if (fd < 0) {
    why = std::strerror(errno);
  } else {
    const bool regular = env.fstat(fd).kind == FileInfo::Kind::kRegular;
    env.close(fd);
    if (!regular)
      why = "not a program";
    else if (!env.can_run(path))
      why = std::strerror(errno);
  }
  if (why != nullptr && reason != nullptr) *reason = path + ": " + why;
  return why == nullptr;
}

// Whether `path` is a folder this process may create files in.
bool writable_dir(Env& env, const std::string& path) {
  const int fd = env.open(path, O_PATH | O_DIRECTORY);
  if (fd < 0) return false;
  env.close(fd);
  return env.can_write_dir(path);
}

// The program a printer command starts: its first word.
std::string program_of(const std::string& command) {
  std::istringstream words(command);
  std::string program;
  words >> program;
  return program;
}

}  // namespace

Printer::~Printer() {
  finish();
}

std::string Printer::target() {
  std::string t = env_.getenv("TAVIMO_PRINTER");
  return t.empty() ? "|lp" : t;
}

bool Printer::unrunnable(std::string* program, std::string* reason) {
  const std::string t = target();
  if (t[0] != '|') return false;
  *program = program_of(t.substr(1));
  if (program->empty()) {
    *reason = "TAVIMO_PRINTER names no command after the |";
    return true;
  }
  if (program->find('/') != std::string::npos) return !executable(env_, *program, reason);
  const std::string path = env_.getenv("PATH");
  std::string refused;  // why a file of that name on the PATH is not run
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    const std::string dir = path.substr(start, end - start);
    std::string why;
    if (executable(env_, (dir.empty() ? "." : dir) + "/" + *program, &why)) return false;
    if (refused.empty() && why.find(": No such file or directory") == std::string::npos)
      refused = why;
    start = end + 1;
  }
  *reason = !refused.empty() ? refused : "not found on the PATH (" + path + ")";
  return true;
}

bool Printer::not_started(std::string* program, std::string* reason) const {
  if (exit_status_ != 126 && exit_status_ != 127) return false;
  std::string t = env_.getenv("TAVIMO_PRINTER");
  *program = program_of(t.empty() ? "lp" : t.substr(1));
  *reason = exit_status_ == 127 ? "the shell could not find it (exit status 127)"
                                : "the shell could not run it (exit status 126)";
  return true;
}

bool Printer::ready() {
  std::string t = target();
  if (t[0] == '|') {
    std::string program, reason;
    return !unrunnable(&program, &reason);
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
  return writable_dir(env_, dir_of(t));
}

bool Printer::open_device() {
  std::string t = target();
  exit_status_ = 0;
  message_.clear();
  if (t[0] == '|') {
    // The screen belongs to us: what the command says is kept aside, for its error.
    said_ = unnamed_output_file(env_);
    pid_ = env_.start_piped({"/bin/sh", "-c", t.substr(1)}, said_, &fd_);
    if (pid_ < 0) {
      const int saved = errno;
      close_said();
      errno = saved;
      return false;
    }
  } else {
    int fd = env_.open(t, O_WRONLY | O_NONBLOCK | O_APPEND);
    if (fd < 0 && errno == ENOENT && !is_device_path(t)) {
      fd = env_.create_new(t);
      if (fd < 0 && errno == EEXIST) fd = env_.open(t, O_WRONLY | O_NONBLOCK | O_APPEND);
    }
    if (fd < 0) return false;
    fd_ = fd;
  }
  // A pipe or device stays non-blocking, so a printer that stops taking data is noticed.
  regular_ = env_.fstat(fd_).kind == FileInfo::Kind::kRegular;
  return true;
}

bool Printer::write(std::string_view bytes) {
  if (bytes.empty()) return true;
  pending_.append(bytes);
  // Opened at once, so a printer that is not there fails the first write of the job.
  if (fd_ < 0 && !open_device()) return false;
  return pending_.size() < kChunk || flush();
}

bool Printer::flush() {
  if (pending_.empty()) return true;
  if (fd_ < 0 && !open_device()) return false;
  size_t sent = 0;
  bool ok = true;
  if (regular_) {
    ok = env_.write(fd_, pending_.data(), pending_.size());
    if (ok) sent = pending_.size();
  } else {
    // A printer that stops taking data is a printer failure, not a program that hangs: when
    // the device is full, it has the stall timeout to take more.
    while (ok && sent < pending_.size()) {
      long n = env_.write_some(fd_, pending_.data() + sent, pending_.size() - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) {
        ok = false;
        break;
      }
      ok = env_.wait_writable(fd_, stall_timeout_ms_) > 0;
    }
  }
  pending_.erase(0, sent);
  if (!ok) {
    int saved = errno;
    close_device();
    errno = saved;
  }
  return ok;
}

bool Printer::finish() {
  bool ok = flush();
  pending_.clear();
  return close_device() && ok;
}

bool Printer::close_device() {
  if (fd_ < 0) return true;
  env_.close(fd_);
  fd_ = -1;
  if (pid_ < 0) return true;
  exit_status_ = env_.wait_exit(pid_);
  pid_ = -1;
  if (exit_status_ != 0 && said_ >= 0) message_ = last_line(env_, said_);
  close_said();
  return exit_status_ == 0;
}

void Printer::close_said() {
  if (said_ < 0) return;
  env_.close(said_);
  said_ = -1;
}

}  // namespace tavimo
