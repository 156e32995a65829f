// Every operating-system operation the program uses, behind one interface, so that a test can
// inject a full disk, a refused lock or a fixed clock (wrap Env::posix() in an EnvWrapper and
// override what the test needs). Paths here are host paths; the DOS-style names of the program
// are mapped by files.hh. Unless a contract says otherwise, a failing call returns false or -1
// and leaves errno set, and changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tavimo {

struct LocalTime {
  int year = 0, month = 0, day = 0;  // calendar date, month 1-12
  double seconds = 0;                // seconds since midnight, with hundredths
};

struct FileInfo {
  enum class Kind { kMissing, kRegular, kDirectory, kSymlink, kOther };
  Kind kind = Kind::kMissing;
  uint64_t size = 0;
  int64_t mtime = 0;     // seconds since the epoch
  int64_t mtime_ns = 0;  // the same in nanoseconds
  uint64_t dev = 0, ino = 0;
  uint32_t uid = 0;
  uint32_t mode = 0;  // permission bits with set-id and sticky bits
};

class Env {
 public:
  virtual ~Env() = default;
  // The real operating system. Never destroyed.
  static Env& posix();

  // ---- files (descriptors are plain POSIX descriptors)
  // Opens an existing file; flags as for open(2) (O_RDONLY, O_RDWR, ...). Returns -1 on failure.
  virtual int open(const std::string& path, int flags) = 0;
  // Creates a new file with mode 0666 less the umask; fails (-1, EEXIST) when the name exists.
  virtual int create_new(const std::string& path) = 0;
  virtual void close(int fd) = 0;
  // Reads up to n bytes at offset; returns the count (0 at the end) or -1.
  virtual long pread(int fd, void* buf, size_t n, uint64_t offset) = 0;
  // Writes all n bytes at offset; false when not every byte was written (full disk...).
  virtual bool pwrite(int fd, const void* buf, size_t n, uint64_t offset) = 0;
  // Writes all n bytes at the current offset (append-style sinks such as printers).
  virtual bool write(int fd, const void* buf, size_t n) = 0;
  // One write(2) of up to n bytes: the count written, or -1 (EAGAIN on a full non-blocking
  // descriptor).
  virtual long write_some(int fd, const void* buf, size_t n);
  virtual bool truncate(int fd, uint64_t size) = 0;
  // Flushes the file's data to disk.
  virtual bool sync(int fd) = 0;
  virtual uint64_t file_size(int fd) = 0;

  // ---- names
  // What is at `path`, without following a final symbolic link.
  virtual FileInfo stat(const std::string& path) = 0;
  // Names in a directory (no "." or ".."), in the order the system yields them; false when
  // the directory cannot be listed.
  virtual bool list_dir(const std::string& dir, std::vector<std::string>* names) = 0;
  // Renames without ever replacing an existing target (fails with EEXIST); fails with EXDEV
  // across file systems.
  virtual bool rename_noreplace(const std::string& from, const std::string& to) = 0;
  // Renames, replacing the target (for whole-file replacement of our own files).
  virtual bool rename_replace(const std::string& from, const std::string& to) = 0;
  virtual bool remove(const std::string& path) = 0;
  virtual bool make_dir(const std::string& path, unsigned mode) = 0;
  virtual bool chmod(const std::string& path, unsigned mode) = 0;
  // True when this process (its effective ids) may create files in the directory `path`.
  virtual bool can_write_dir(const std::string& path) {
    (void)path;
    return false;
  }

  // ---- the process's current directory
  // The absolute path of the current directory, or "" when it cannot be found.
  virtual std::string current_dir() { return {}; }
  virtual bool change_dir(const std::string& path) {
    (void)path;
    return false;
  }

  // ---- locks: open-file-description locks on byte ranges, never waiting unless `wait`.
  // Returns false when another holder conflicts (or on error).
  virtual bool lock(int fd, uint64_t offset, uint64_t len, bool exclusive, bool wait) = 0;
  virtual void unlock(int fd, uint64_t offset, uint64_t len) = 0;

  // ---- processes
  // Runs argv[0] (searched along PATH) with the arguments and waits for it; returns its exit
  // status, or -1 when it could not be started.
  virtual int run(const std::vector<std::string>& argv) = 0;

  // ---- time and environment
  virtual LocalTime now() = 0;
  // The wall clock in nanoseconds since the epoch, the clock that file times are taken from.
  virtual int64_t epoch_ns();
  virtual void sleep_ms(int ms) = 0;
  // The environment variable, or "" when unset.
  virtual std::string getenv(const std::string& name) = 0;
};

// Forwards every call to another Env; a test overrides only what it injects.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  int open(const std::string& p, int f) override { return target_.open(p, f); }
  int create_new(const std::string& p) override { return target_.create_new(p); }
  void close(int fd) override { target_.close(fd); }
  long pread(int fd, void* b, size_t n, uint64_t o) override { return target_.pread(fd, b, n, o); }
  bool pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    return target_.pwrite(fd, b, n, o);
  }
  bool write(int fd, const void* b, size_t n) override { return target_.write(fd, b, n); }
  long write_some(int fd, const void* b, size_t n) override { return target_.write_some(fd, b, n); }
  bool truncate(int fd, uint64_t s) override { return target_.truncate(fd, s); }
  bool sync(int fd) override { return target_.sync(fd); }
  uint64_t file_size(int fd) override { return target_.file_size(fd); }
  FileInfo stat(const std::string& p) override { return target_.stat(p); }
  bool list_dir(const std::string& d, std::vector<std::string>* n) override {
    return target_.list_dir(d, n);
  }
  bool rename_noreplace(const std::string& f, const std::string& t) override {
    return target_.rename_noreplace(f, t);
  }
  bool rename_replace(const std::string& f, const std::string& t) override {
    return target_.rename_replace(f, t);
  }
  bool remove(const std::string& p) override { return target_.remove(p); }
  bool make_dir(const std::string& p, unsigned m) override { return target_.make_dir(p, m); }
  bool chmod(const std::string& p, unsigned m) override { return target_.chmod(p, m); }
  bool can_write_dir(const std::string& p) override { return target_.can_write_dir(p); }
  std::string current_dir() override { return target_.current_dir(); }
  bool change_dir(const std::string& p) override { return target_.change_dir(p); }
  bool lock(int fd, uint64_t o, uint64_t l, bool x, bool w) override {
    return target_.lock(fd, o, l, x, w);
  }
  void unlock(int fd, uint64_t o, uint64_t l) override { target_.unlock(fd, o, l); }
  int run(const std::vector<std::string>& argv) override { return target_.run(argv); }
  LocalTime now() override { return target_.now(); }
  int64_t epoch_ns() override { return target_.epoch_ns(); }
  void sleep_ms(int ms) override { target_.sleep_ms(ms); }
  std::string getenv(const std::string& n) override { return target_.getenv(n); }

 private:
  Env& target_;
};

}  // namespace tavimo
