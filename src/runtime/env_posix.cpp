// Env::posix(): the real operating system.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "runtime/env.hh"
#include "runtime/env_posix.hh"

// run() passes this environment block to posix_spawnp, so a started program inherits the variables
// of this process.
extern char** environ;

namespace tavimo {

// Gives the file a second name and then drops the first, so for a moment both names refer to the
// same inode. Hard links cannot cross file systems, so such a call fails with EXDEV.
bool link_rename(const std::string& from, const std::string& to) {
  // link() refuses an existing target, which is exactly the no-replace rule.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  if (::unlink(from.c_str()) != 0) {
    // The new name is taken back so that a failed move leaves the file under its old name. That
    // second unlink may overwrite errno, so the cause of the first failure is kept aside.
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

namespace {

// Holds no state of its own. Calls that a signal may interrupt are repeated on EINTR, so callers
// need not handle it.
class PosixEnv : public Env {
 public:
  int open(const std::string& path, int flags) override {
    int fd;
    do {
      // O_CLOEXEC keeps the descriptor out of programs started by run().
      fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);  // the mode only counts with O_CREAT
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  int create_new(const std::string& path) override {
    int fd;
    do {
      // With O_EXCL the test for an existing name and the creation are one atomic step, so two
      // processes cannot both succeed.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  void close(int fd) override {
    if (fd >= 0) ::close(fd);
  }

  // A short count is passed on as it is; a caller that needs all n bytes must loop.
  long pread(int fd, void* buf, size_t n, uint64_t offset) override {
    ssize_t r;
    do {
      r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
  }

  bool pwrite(int fd, const void* buf, size_t n, uint64_t offset) override {
    const char* p = static_cast<const char*>(buf);
    // Continues after a partial write: if 60 of 100 bytes are accepted, the next round writes 40
    // bytes at offset + 60. A false return can therefore leave the first part written. With n = 0
    // it succeeds without a system call.
    while (n > 0) {
      ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (w == 0) {
        // A count of zero sets no errno, so one is supplied here; returning also prevents an
        // endless loop.
        errno = ENOSPC;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
      offset += static_cast<uint64_t>(w);
    }
    return true;
  }

  bool write(int fd, const void* buf, size_t n) override {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
      ssize_t w = ::write(fd, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (w == 0) {
        errno = ENOSPC;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  bool truncate(int fd, uint64_t size) override {
    int r;
    do {
      r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  bool sync(int fd) override {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  uint64_t file_size(int fd) override {
    struct stat st;
    // A failed fstat gives 0, the same result as an empty file.
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  FileInfo stat(const std::string& path) override {
    FileInfo info;
    struct stat st;
    // lstat describes a symbolic link itself rather than its target. Any failure, not just an
    // absent name, leaves the default kMissing.
    if (::lstat(path.c_str(), &st) != 0) return info;
    if (S_ISREG(st.st_mode)) {
      info.kind = FileInfo::Kind::kRegular;
    } else if (S_ISDIR(st.st_mode)) {
      info.kind = FileInfo::Kind::kDirectory;
    } else if (S_ISLNK(st.st_mode)) {
      info.kind = FileInfo::Kind::kSymlink;
    } else {
      info.kind = FileInfo::Kind::kOther;
    }
    info.size = static_cast<uint64_t>(st.st_size);
    info.mtime = static_cast<int64_t>(st.st_mtime);
    // Example: 5 s and 250 ns become 5000000250.
    info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    info.dev = static_cast<uint64_t>(st.st_dev);
    info.ino = static_cast<uint64_t>(st.st_ino);
    info.uid = static_cast<uint32_t>(st.st_uid);
    // The mask removes the file type bits, which kind already expresses.
    info.mode = static_cast<uint32_t>(st.st_mode & 07777);
    return info;
  }

  bool list_dir(const std::string& dir, std::vector<std::string>* names) override {
    names->clear();
    DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    // readdir returns null both at the end and on an error, and errno alone tells them apart. It
    // is cleared before the loop and saved before closedir can change it. After an error, names
    // still holds the entries read so far.
    errno = 0;
    while (struct dirent* e = ::readdir(d)) {
      if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
      names->emplace_back(e->d_name);
    }
    int saved = errno;
    ::closedir(d);
    errno = saved;
    return saved == 0;
  }

  bool rename_noreplace(const std::string& from, const std::string& to) override {
    // The kernel checks the target and renames in one step, so no other process can create the
    // name in between.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // Some file systems (older NFS and SMB mounts) refuse the flag; a hard link also fails
    // when the name is taken.
    if (errno == EINVAL || errno == ENOSYS) return link_rename(from, to);
    return false;
  }

  bool rename_replace(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool remove(const std::string& path) override { return ::remove(path.c_str()) == 0; }

  bool make_dir(const std::string& path, unsigned mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  bool chmod(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  bool can_write_dir(const std::string& path) override {
    // Creating an entry needs both write and search permission on the directory. AT_EACCESS tests
    // the effective ids; the default would test the real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  std::string current_dir() override {
    // With a null buffer glibc allocates one of the needed size, which must be released with
    // free().
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    std::string out(cwd);
    ::free(cwd);
    return out;
  }

  bool change_dir(const std::string& path) override { return ::chdir(path.c_str()) == 0; }

  bool lock(int fd, uint64_t offset, uint64_t len, bool exclusive, bool wait) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    // A length of 0 covers everything from offset to the end of the file, however far it grows.
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // required for open-file-description locks
    int r;
    do {
      // The lock belongs to the open file description, so two separate opens conflict even within
      // one process, and closing one does not drop the other's lock.
      r = ::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  void unlock(int fd, uint64_t offset, uint64_t len) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;
    ::fcntl(fd, F_OFD_SETLK, &fl);
  }

  int run(const std::vector<std::string>& argv) override {
    if (argv.empty() || argv[0].empty()) {
      errno = ENOENT;
      return -1;
    }
    // The pointers borrow the strings of argv, which outlive the spawn; the list must end with a
    // null pointer.
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp reports a program that cannot be executed as an error instead of a child
    // that exits with 127.
    int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (err != 0) {
      // posix_spawnp returns its error code instead of setting errno.
      errno = err;
      return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell convention: a child killed by signal 9 gives 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  LocalTime now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    ::localtime_r(&t, &tm);
    LocalTime lt;
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 0 mean January 2026.
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    // Cuts rather than rounds: 987654321 ns give 98, so 13:05:09 becomes 47109.98 and the value
    // cannot spill into the next second.
    long hundredths = ts.tv_nsec / 10000000L;
    lt.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + hundredths / 100.0;
    return lt;
  }

  void sleep_ms(int ms) override {
    if (ms <= 0) return;
    // 1500 ms become 1 s and 500000000 ns. After a signal the loop sleeps just the remainder, so
    // interruptions do not restart the full wait.
    struct timespec req {
      ms / 1000, static_cast<long>(ms % 1000) * 1000000L
    };
    struct timespec rem;
    while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
  }

  std::string getenv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    return v ? std::string(v) : std::string();
  }
};

}  // namespace

// Unlike write(), this does not continue after a short count, and EAGAIN goes back to the caller.
long Env::write_some(int fd, const void* buf, size_t n) {
  ssize_t w;
  do {
    w = ::write(fd, buf, n);
  } while (w < 0 && errno == EINTR);
  return w;
}

int64_t Env::epoch_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

Env& Env::posix() {
  // The object is allocated once, on first use, and not deleted, so code that runs during static
  // destruction can still use it.
  static PosixEnv* env = new PosixEnv;
  return *env;
}

}  // namespace tavimo
