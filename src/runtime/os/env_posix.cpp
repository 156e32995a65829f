// Env::posix(): the real operating system.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "runtime/os/env.hh"
#include "runtime/os/env_posix.hh"

// Carries out file, account, process and clock requests with Linux system calls behind the Env
// interface, which callers such as Files hold by reference. Most failures come back as false, -1
// or an empty value with the reason in errno, so cleanup after a failed step saves errno and puts
// it back. Descriptors come from open, create_new, open_at and create_at, go to the reading,
// writing, locking and syncing calls, and stay the caller's until close. PosixEnv has no fields;
// the no-replace renames share one process-wide flag, no_replace_refused, that picks their method.
// Env::posix() hands out one object for the whole process.
extern char** environ;

namespace tavimo {

namespace {

// Sleeps the whole time, a signal's interruption included.
void pause_for(time_t seconds, long nanoseconds) {
  struct timespec req {
    seconds, nanoseconds
  };
  struct timespec rem;
  while (::nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

int64_t monotonic_ms() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

constexpr size_t kFedErrKept = 4096;

// Starts argv with `in` as standard input, `out` as standard output and `err` as standard
// error (-1: /dev/null), the default disposition of the signals this program handles or
// ignores, and in a process group of its own when `own_group`. 0, or the errno of the failed
// start.
int spawn_child(const std::vector<std::string>& argv, int in, int out, int err, bool own_group,
                pid_t* pid) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  const int targets[2][2] = {{out, 1}, {err, 2}};
  for (const auto& [fd, target] : targets) {
    if (fd >= 0)
      posix_spawn_file_actions_adddup2(&actions, fd, target);
    else
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_group) {
    posix_spawnattr_setpgroup(&attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr, flags);
  const int e = ::posix_spawnp(pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return e;
}

// One write(2) that fails with EPIPE instead of ending this program when the reader of a pipe
// is gone: SIGPIPE is held back around it, and the one the write raised taken away.
ssize_t write_without_sigpipe(int fd, const void* buf, size_t n) {
  sigset_t pipe_only, old;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  const ssize_t w = ::write(fd, buf, n);
  const int saved = errno;
  if (w < 0 && saved == EPIPE) {
    struct timespec zero = {0, 0};
    ::sigtimedwait(&pipe_only, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// What waitpid's status says of how a program ended: its exit status, or 128 + its signal.
int exit_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits for `pid` however long it takes: as exit_status, or -1.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_status(status);
}

// Writes `input` to `in` and reads `err` until both are done or the deadline passes; closes
// both. Keeps the first kFedErrKept bytes read.
void feed(int in, int err, const std::string& input, int64_t deadline, std::string* kept) {
  ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  bool writing = true, reading = true;
  if (input.empty()) {
    ::close(in);
    writing = false;
  }
  while (writing || reading) {
    const int64_t left = deadline - monotonic_ms();
    if (left <= 0) break;
    struct pollfd fds[2];
    int n = 0;
    if (writing) fds[n++] = {in, POLLOUT, 0};
    if (reading) fds[n++] = {err, POLLIN, 0};
    const int ready =
        ::poll(fds, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left, 1000)));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in) {
        // A program that stops reading early does not end this one.
        const ssize_t w = write_without_sigpipe(in, input.data() + sent, input.size() - sent);
        const int saved = errno;
        if (w > 0) sent += static_cast<size_t>(w);
        if ((w < 0 && saved != EAGAIN && saved != EINTR) || sent == input.size()) {
          ::close(in);
          writing = false;
        }
      } else {
        char buf[1024];
        const ssize_t got = ::read(err, buf, sizeof buf);
        if (got > 0) {
          if (kept->size() < kFedErrKept)
            kept->append(buf, std::min(static_cast<size_t>(got), kFedErrKept - kept->size()));
        } else if (got == 0 || errno != EINTR) {
          reading = false;
        }
      }
    }
  }
  if (writing) ::close(in);
  ::close(err);
}

// Waits for `pid` until the deadline; then stops its process group (SIGTERM, a second later
// SIGKILL) and reaps it. Its exit status, or 128 + its signal.
int reap(pid_t pid, int64_t deadline, bool* timed_out) {
  int status = 0;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return -1;
    const int64_t now = monotonic_ms();
    if (now >= deadline) {
      if (!*timed_out) {
        *timed_out = true;
        ::kill(-pid, SIGTERM);
        deadline = now + 1000;
      } else {
        ::kill(-pid, SIGKILL);
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        break;
      }
    }
    // The child's pidfd turns readable when it ends: no sleep adds to a quick hand-over.
    const int left = static_cast<int>(std::max<int64_t>(1, deadline - monotonic_ms()));
    if (pidfd >= 0) {
      struct pollfd p = {pidfd, POLLIN, 0};
      ::poll(&p, 1, left);
    } else {
      struct timespec pause = {0, 2'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  return exit_status(status);
}

}  // namespace

// Between the two calls the file has both names, so a reader may briefly see it twice but never
// finds it gone. Folders cannot be moved this way, since they take no hard links.
bool link_rename(const std::string& from, const std::string& to) {
  // link() refuses an existing target, which is exactly the no-replace rule.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  // If the old name cannot be removed, the new one is taken back, so a failed rename does not
  // leave the file under two names.
  if (::unlink(from.c_str()) != 0) {
    // The clean-up unlink may overwrite errno, and the caller needs the reason the first one
    // failed.
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return false;
  }
  return true;
}

namespace {

// Set once a file system refused renameat2's no-replace flag (GlusterFS and older NFS and SMB
// mounts do): from then on this process goes straight to the link fallback, which saves a
// round trip to the file server for every message. Correct on any file system, only a little
// slower on those that have the flag.
std::atomic<bool> no_replace_refused{false};

// Must run straight after the failed renameat2, while errno is still its own. A taken name gives
// EEXIST, which returns false here, so an ordinary conflict does not switch the process to the
// fallback.
bool refuses_flag(int e) {
  if (e != EINVAL && e != ENOSYS) return false;
  no_replace_refused = true;
  return true;
}

// The caller decides whether links were followed: the struct from lstat describes the link itself,
// so kSymlink can only come from there or from a descriptor opened on a link.
FileInfo info_of(const struct stat& st) {
  FileInfo info;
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
  // The same moment as mtime, but in nanoseconds: 5 s and 20 ns give 5000000020. The cast comes
  // before the multiplication so that it is done in 64 bits.
  info.mtime_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info.dev = static_cast<uint64_t>(st.st_dev);
  info.ino = static_cast<uint64_t>(st.st_ino);
  info.links = static_cast<uint64_t>(st.st_nlink);
  info.uid = st.st_uid;
  info.gid = st.st_gid;
  // Keeps the permission, set-id and sticky bits and drops the file type, which kind already
  // tells: 0100644 becomes 0644.
  info.mode = st.st_mode & 07777;
  return info;
}

// The kernel's form of an ACL in its extended attribute: a version word, then per entry a
// 16-bit tag, 16-bit permissions and a 32-bit id, little-endian, sorted by tag and id.
constexpr uint32_t kAclVersion = 2;
// Fills the id field of entries that name no particular account or group. get_acl turns it back
// into 0.
constexpr uint32_t kNoId = 0xffffffffu;

// Lowest byte first whatever the host's byte order: 0x0102 in 2 bytes is written as 02 01.
void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The reverse of put_le: it starts at the highest byte and shifts, so 02 01 gives 0x0102. With at
// most 4 bytes nothing is shifted out.
uint32_t get_le(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

const char* acl_attr(bool default_acl) {
  return default_acl ? "system.posix_acl_default" : "system.posix_acl_access";
}

// Only entries for a named user or a named group carry an id; the owner, owning group, mask and
// others do not.
bool has_id(uint16_t tag) {
  return tag == AclEntry::kUser || tag == AclEntry::kGroup;
}

// Copies the fields out at once, because the C library may reuse the record on the next lookup. A
// null record covers both an unknown account and a failed lookup, and leaves *out untouched.
bool pw_account(const struct passwd* pw, Account* out) {
  if (pw == nullptr) return false;
  out->name = pw->pw_name;
  out->uid = pw->pw_uid;
  out->gid = pw->pw_gid;
  return true;
}

// Writes all `n` bytes through `put(p, left, done)` (a write or pwrite call), going on after
// short writes and EINTR; a write that takes nothing is a full disk.
template <typename Put>
bool write_all(const void* buf, size_t n, Put put) {
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t w = put(p + done, n - done, done);
    if (w < 0) {
      // Nothing was taken by the interrupted call, so the same bytes are tried again from the same
      // place.
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// /proc/self/mountinfo escapes blanks, tabs, new lines and backslashes in octal.
std::string unescape_mount_field(const std::string& s) {
  // A backslash and three digits become one byte: \040 is 0 * 64 + 4 * 8 + 0 = 32, a blank. A
  // backslash with fewer than three characters after it is kept as it stands.
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The mount table's entry for the mount that holds `real` (an absolute path without links)
// on device `dev`: the longest mount point on the way to it.
void mount_entry(const std::string& real, dev_t dev, FileSystem* out) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  size_t best = 0;
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::istringstream f(line);
    std::string id, parent, devno, root, point, options, word;
    f >> id >> parent >> devno >> root >> point >> options;
    // The number of optional fields varies from line to line, so words are skipped until the lone
    // dash that ends them; the type and source follow it.
    while (f >> word && word != "-") {
    }
    std::string type, source, super;
    f >> type >> source >> super;
    unsigned maj = 0, min = 0;
    // The device number weeds out mounts of other file systems whose mount point also lies on the
    // path, such as one that a later mount has covered.
    if (std::sscanf(devno.c_str(), "%u:%u", &maj, &min) != 2 || makedev(maj, min) != dev) continue;
    point = unescape_mount_field(point);
    // A prefix counts only when it ends at a folder boundary. For /home/ann/mail the mount point
    // /home fits, since a slash follows it, but /home/an does not, since the next character is n.
    // The root is tested apart because its own slash is already part of the prefix.
    bool on_way = real == point || point == "/" ||
                  (real.compare(0, point.size(), point) == 0 && real[point.size()] == '/');
    // Only shorter mount points are passed over, so of two entries with the same mount point the
    // one further down the table wins.
    if (!on_way || point.size() < best) continue;
    best = point.size();
    out->type = type;
    out->source = unescape_mount_field(source);
    // The options of this mount come first, then those of the file system itself, joined by a
    // comma.
    out->options = options + "," + super;
  }
}

class PosixEnv : public Env {
 public:
  // O_CLOEXEC is always added, so programs started by run() do not inherit the descriptor. With
  // O_CREAT the mode 0666 is still cut down by the umask.
  int open(const std::string& path, int flags) override {
    int fd;
    do {
      fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);  // the mode only counts with O_CREAT
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // O_EXCL makes the check and the creation one step and also refuses a symbolic link at that
  // name. The resulting EEXIST is what create_temp waits for before it tries another name.
  int create_new(const std::string& path, unsigned mode) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  void close(int fd) override {
    if (fd >= 0) ::close(fd);
  }

  // May return fewer bytes than asked, and returns 0 at the end of the file, so callers that need
  // everything loop, as memoread_fd does. The descriptor's own position is neither used nor moved.
  long pread(int fd, void* buf, size_t n, uint64_t offset) override {
    ssize_t r;
    do {
      r = ::pread(fd, buf, n, static_cast<off_t>(offset));
    } while (r < 0 && errno == EINTR);
    return r;
  }

  bool pwrite(int fd, const void* buf, size_t n, uint64_t offset) override {
    // The offset moves on with the bytes already written: after 100 of 300 bytes at offset 4096,
    // the next call writes 200 at 4196.
    return write_all(buf, n, [&](const char* p, size_t left, size_t done) {
      return ::pwrite(fd, p, left, static_cast<off_t>(offset + done));
    });
  }

  bool write(int fd, const void* buf, size_t n) override {
    return write_all(buf, n,
                     [&](const char* p, size_t left, size_t) { return ::write(fd, p, left); });
  }

  bool truncate(int fd, uint64_t size) override {
    int r;
    do {
      r = ::ftruncate(fd, static_cast<off_t>(size));
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  bool sync_file_system(int fd) override { return ::syncfs(fd) == 0; }

  // Starts writing the file's dirty pages and does not wait; a length of 0 means up to the end. It
  // covers no metadata and promises nothing about a crash, so sync() must still follow, as
  // Files::publish does after a stage. It only makes that later wait shorter.
  void start_sync(int fd) override { ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

  bool sync(int fd) override {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0;
  }

  // A failed fstat gives 0, the same as an empty file.
  uint64_t file_size(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return 0;
    return static_cast<uint64_t>(st.st_size);
  }

  FileInfo fstat(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) != 0) return {};
    return info_of(st);
  }

  bool set_mode(int fd, unsigned mode) override {
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
  }

  bool set_owner(int fd, uint32_t uid, uint32_t gid) override {
    return ::fchown(fd, uid, gid) == 0;
  }

  bool set_acl(int fd, bool default_acl, const std::vector<AclEntry>& acl) override {
    std::vector<AclEntry> sorted = acl;
    // The kernel refuses an ACL whose entries are out of order, so callers may pass them in any
    // order and a copy is sorted here.
    std::stable_sort(sorted.begin(), sorted.end(), [](const AclEntry& a, const AclEntry& b) {
      return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
    });
    std::string value;
    put_le(value, kAclVersion, 4);
    for (const AclEntry& e : sorted) {
      // Each entry takes 2 + 2 + 4 = 8 bytes after the 4-byte version, so three entries make 28
      // bytes. get_acl checks the length by the same sum.
      put_le(value, e.tag, 2);
      put_le(value, e.perm, 2);
      put_le(value, has_id(e.tag) ? e.id : kNoId, 4);
    }
    if (::fsetxattr(fd, acl_attr(default_acl), value.data(), value.size(), 0) == 0) return true;
    if (errno != EBADF) return false;
    // O_PATH descriptors take no attributes; /proc gives the file itself.
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    return ::setxattr(proc.c_str(), acl_attr(default_acl), value.data(), value.size(), 0) == 0;
  }

  bool get_acl(const std::string& path, bool default_acl, std::vector<AclEntry>* acl) override {
    acl->clear();
    unsigned char buf[4096];
    ssize_t n = ::lgetxattr(path.c_str(), acl_attr(default_acl), buf, sizeof buf);
    // A file without this attribute simply has no ACL, which is a success with an empty list.
    // Other errors, including a value larger than the buffer, return false.
    if (n < 0) return errno == ENODATA;
    // Checked before any entry is read, so the loop below always finds 8 whole bytes at each step.
    if (n < 4 || (n - 4) % 8 != 0 || get_le(buf, 4) != kAclVersion) {
      errno = EINVAL;
      return false;
    }
    for (ssize_t at = 4; at < n; at += 8) {
      AclEntry e;
      e.tag = static_cast<uint16_t>(get_le(buf + at, 2));
      e.perm = static_cast<uint16_t>(get_le(buf + at + 2, 2));
      e.id = has_id(e.tag) ? get_le(buf + at + 4, 4) : 0;
      acl->push_back(e);
    }
    return true;
  }

  // Only pages already on disk can be dropped; data still waiting to be written stays in the cache
  // until it is synced.
  void drop_cached(int fd) override { ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED); }

  uint64_t fs_magic(int fd) override {
    struct statfs sf;
    if (::fstatfs(fd, &sf) != 0) return 0;
    return static_cast<uint64_t>(sf.f_type);
  }

  bool file_system(const std::string& path, FileSystem* out) override {
    *out = FileSystem{};
    struct statfs sf;
    struct stat st;
    // Both calls follow symbolic links, as realpath does below, so the device number and the
    // resolved path describe the same target.
    if (::statfs(path.c_str(), &sf) != 0 || ::stat(path.c_str(), &st) != 0) return false;
    out->magic = static_cast<uint64_t>(sf.f_type);
    char* real = ::realpath(path.c_str(), nullptr);
    if (real != nullptr) {
      mount_entry(real, st.st_dev, out);
      ::free(real);
    }
    // True even when the mount table gave no match: the magic number is set, and the type, source
    // and options keep their default values.
    return true;
  }

  // Looks at a symbolic link itself, not its target, which lets Files::adir leave links out and
  // Files::file treat them apart. A failed call gives a default FileInfo, whatever the reason.
  FileInfo stat(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    return info_of(st);
  }

  FileInfo stat_at(int dir, const std::string& name) override {
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    return info_of(st);
  }

  // Names are relative to the open folders, so the file stays in those folders even if a path to
  // them changes meanwhile. The choice of method is the same as in rename_noreplace.
  bool rename_at(int from_dir, const std::string& from, int to_dir,
                 const std::string& to) override {
    if (!no_replace_refused &&
        ::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0)
      return true;
    // Returns for a real failure such as a taken name, with errno from renameat2 intact. The
    // fallback goes on only when the flag itself was refused, now or earlier.
    if (!no_replace_refused && !refuses_flag(errno)) return false;
    // As link_rename, relative to the folders.
    if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return false;
    if (::unlinkat(from_dir, from.c_str(), 0) != 0) {
      int saved = errno;
      ::unlinkat(to_dir, to.c_str(), 0);
      errno = saved;
      return false;
    }
    return true;
  }

  int open_at(int dir, const std::string& name, int flags) override {
    int fd;
    do {
      fd = ::openat(dir, name.c_str(), flags | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  int create_at(int dir, const std::string& name, unsigned mode) override {
    int fd;
    do {
      fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
    } while (fd < 0 && errno == EINTR);
    return fd;
  }

  // Swaps the two names in one step, so both must exist. There is no fallback: a file system that
  // refuses the flag makes this fail, and the failure does not set no_replace_refused.
  bool exchange_at(int dir, const std::string& a, const std::string& b) override {
    return ::renameat2(dir, a.c_str(), dir, b.c_str(), RENAME_EXCHANGE) == 0;
  }

  bool replace_at(int dir, const std::string& from, const std::string& to) override {
    return ::renameat(dir, from.c_str(), dir, to.c_str()) == 0;
  }

  bool set_mtime(int fd, int64_t mtime_ns) override {
    // The first entry is the access time, which is left as it is; the second is the new
    // modification time. 1500000000 ns becomes 1 s and 500000000 ns.
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(mtime_ns / 1000000000LL), static_cast<long>(mtime_ns % 1000000000LL)}};
    return ::futimens(fd, times) == 0;
  }

  bool remove_at(int dir, const std::string& name) override {
    return ::unlinkat(dir, name.c_str(), 0) == 0;
  }

  bool list_dir(const std::string& dir, std::vector<std::string>* names) override {
    int fd = open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
    if (fd < 0) {
      names->clear();
      return false;
    }
    const bool ok = list_open_dir(fd, names);
    // close may change errno, and the caller should see why the listing failed.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
  }

  // Reads from the descriptor's current position and leaves it at the end, so a second listing
  // through the same descriptor needs a rewind first. The order is the file system's own, and
  // after a failure the list may hold part of the names.
  bool list_open_dir(int fd, std::vector<std::string>* names) override {
    names->clear();
    // getdents64 straight into a buffer on the stack: no allocation and no fstat per listing
    // (a send to everybody lists every recipient's folder).
    alignas(8) char buf[8192];
    for (;;) {
      long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // 0 means the end of the folder, a success; a negative value is an error.
      if (n <= 0) return n == 0;
      for (long at = 0; at < n;) {
        // struct linux_dirent64: inode, offset, record length, type, name.
        unsigned short reclen;
        // The inode and offset take 8 bytes each, so the record length stands at 16; 2 bytes of
        // length and 1 of type put the name at 19.
        std::memcpy(&reclen, buf + at + 16, sizeof reclen);
        const char* name = buf + at + 19;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) names->emplace_back(name);
        // Records vary in size and are padded, so the step is the stored length and not the length
        // of the name.
        at += reclen;
      }
    }
  }

  bool rename_noreplace(const std::string& from, const std::string& to) override {
    if (!no_replace_refused &&
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // Some file systems (GlusterFS, older NFS and SMB mounts) refuse the flag; a hard link
    // also fails when the name is taken.
    if (no_replace_refused || refuses_flag(errno)) return link_rename(from, to);
    return false;
  }

  bool rename_replace(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  // The C library's remove also deletes an empty folder, which is why Files::erase checks the kind
  // first.
  bool remove(const std::string& path) override { return ::remove(path.c_str()) == 0; }

  bool make_dir(const std::string& path, unsigned mode) override {
    return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  bool chmod(const std::string& path, unsigned mode) override {
    return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
  }

  // Changes a symbolic link itself and not its target. An id of -1 leaves that owner or group as
  // it was.
  bool chown(const std::string& path, int uid, int gid) override {
    return ::lchown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0;
  }

  bool can_write_dir(const std::string& path) override {
    // Creating or removing entries needs both write and search rights. AT_EACCESS asks for the
    // effective ids, which are the ones later calls are judged by, instead of the real ones.
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
  }

  bool can_run(const std::string& path) override {
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
  }

  std::string current_dir() override {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return {};
    std::string out(cwd);
    ::free(cwd);
    return out;
  }

  bool change_dir(const std::string& path) override { return ::chdir(path.c_str()) == 0; }

  // These locks belong to the open file and not to the process: closing another descriptor of the
  // same file does not drop them, and two separate opens in one process do conflict. A length of 0
  // reaches to the end of the file however far it grows. Without wait, a range held elsewhere
  // returns false at once.
  bool lock(int fd, uint64_t offset, uint64_t len, bool exclusive, bool wait) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(len);
    fl.l_pid = 0;  // required for open-file-description locks
    int r;
    do {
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
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid;
    // posix_spawnp reports a program that cannot be executed as an error instead of a child
    // that exits with 127.
    int err = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ);
    if (err != 0) {
      errno = err;
      return -1;
    }
    return wait_for(pid);
  }

  bool start_fed(const std::vector<std::string>& argv, int timeout_ms, FedChild* child,
                 FedRun* failed) override {
    if (argv.empty() || argv[0].empty()) {
      failed->error = ENOENT;
      return false;
    }
    child->deadline_ms = monotonic_ms() + timeout_ms;
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0) {
      failed->error = errno;
      return false;
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
      failed->error = errno;
      ::close(in[0]), ::close(in[1]);
      return false;
    }
    pid_t pid = 0;
    const int spawned = spawn_child(argv, in[0], -1, err[1], true, &pid);
    ::close(in[0]);
    ::close(err[1]);
    if (spawned != 0) {
      ::close(in[1]), ::close(err[0]);
      failed->error = spawned;
      return false;
    }
    child->pid = pid;
    child->in = in[1];
    child->err = err[0];
    return true;
  }

  FedRun finish_fed(FedChild* child, const std::string& input) override {
    FedRun r;
    r.started = true;
    feed(child->in, child->err, input, child->deadline_ms, &r.err);
    r.status = reap(child->pid, child->deadline_ms, &r.timed_out);
    *child = FedChild{};
    return r;
  }

  int start_piped(const std::vector<std::string>& argv, int output, int* in) override {
    if (argv.empty() || argv[0].empty()) {
      errno = ENOENT;
      return -1;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = 0;
    const int spawned = spawn_child(argv, fds[0], output, output, false, &pid);
    ::close(fds[0]);
    if (spawned != 0) {
      ::close(fds[1]);
      errno = spawned;
      return -1;
    }
    ::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    *in = fds[1];
    return pid;
  }

  int wait_exit(int pid) override { return wait_for(pid); }

  bool groups_of(const Account& account, std::vector<uint32_t>* out) override {
    int n = 64;
    std::vector<gid_t> groups;
    for (int tries = 0; tries < 4; ++tries) {
      groups.resize(static_cast<size_t>(n));
      // When the array is too small the call fails and sets n to the number needed, so the next
      // round resizes to fit. Several tries allow for a list that grows in between. On success n
      // is the number filled in, which may be less than 64.
      if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &n) >= 0) {
        out->assign(groups.begin(), groups.begin() + n);
        return true;
      }
    }
    return false;
  }

  bool account(const std::string& name, Account* out) override {
    return pw_account(::getpwnam(name.c_str()), out);
  }

  bool account_of(uint32_t uid, Account* out) override { return pw_account(::getpwuid(uid), out); }

  bool all_accounts(std::vector<Account>* out) override {
    out->clear();
    ::setpwent();
    while (struct passwd* pw = ::getpwent()) {
      Account a;
      if (pw_account(pw, &a)) out->push_back(std::move(a));
    }
    ::endpwent();
    return true;
  }

  uint32_t user_id() override { return ::geteuid(); }

  bool become(const Account& who) override {
    if (::initgroups(who.name.c_str(), who.gid) != 0) return false;
    if (::setresgid(who.gid, who.gid, who.gid) != 0) return false;
    if (::setresuid(who.uid, who.uid, who.uid) != 0) return false;
    // No way back: a process that could regain root did not really become the account.
    return ::geteuid() == who.uid && (who.uid == 0 || ::setuid(0) != 0);
  }

  std::string host_name() override {
    char buf[256];
    if (::gethostname(buf, sizeof buf) != 0) return {};
    // A name too long for the buffer may be cut without a terminating zero.
    buf[sizeof buf - 1] = '\0';
    return buf;
  }

  LocalTime now() override {
    struct timespec ts;
    ::clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tm;
    time_t t = ts.tv_sec;
    ::localtime_r(&t, &tm);
    LocalTime lt;
    lt.year = tm.tm_year + 1900;
    lt.month = tm.tm_mon + 1;
    lt.day = tm.tm_mday;
    // Whole hundredths, rounded down, so the value stays between 0 and 99. 13:05:07.256 gives
    // 47107.25 seconds since midnight.
    long hundredths = ts.tv_nsec / 10000000L;
    lt.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec + hundredths / 100.0;
    return lt;
  }

  void sleep_ms(int ms) override {
    if (ms > 0) pause_for(ms / 1000, static_cast<long>(ms % 1000) * 1000000L);
  }

  std::string getenv(const std::string& name) override {
    const char* v = std::getenv(name.c_str());
    // An unset variable and an empty one look the same to the caller; Files::resolve takes both as
    // an unmapped drive.
    return v ? std::string(v) : std::string();
  }
};

}  // namespace

long Env::write_some(int fd, const void* buf, size_t n) {
  ssize_t w;
  do {
    w = write_without_sigpipe(fd, buf, n);
  } while (w < 0 && errno == EINTR);
  return w;
}

// Makes creations, renames and removals in the folder last through a crash, which syncing the file
// alone does not promise. An empty name means the current folder.
bool Env::sync_dir(const std::string& dir) {
  int fd = open(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = sync(fd);
  int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

long Env::read_some(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

bool Env::redirect_to_null(int fd) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  // If fd was closed, the open above may have been given that very number; then it is already in
  // place and must not be closed below.
  const bool ok = null == fd || ::dup2(null, fd) == fd;
  if (null != fd) ::close(null);
  return ok;
}

int Env::duplicate(int fd) {
  return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

namespace {

// poll(2) on one descriptor, going on after EINTR: 1 with what happened in `*revents`, 0 when
// the time ran out, -1 on error.
int poll_one(int fd, short events, int timeout_ms, short* revents) {
  pollfd p{fd, events, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  *revents = p.revents;
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

}  // namespace

int Env::wait_readable(int fd, int timeout_ms) {
  short revents = 0;
  return poll_one(fd, POLLIN, timeout_ms, &revents);
}

int Env::wait_writable(int fd, int timeout_ms) {
  short revents = 0;
  const int r = poll_one(fd, POLLOUT, timeout_ms, &revents);
  if (r == 0) errno = ETIMEDOUT;
  if (r <= 0) return r;
  if ((revents & (POLLERR | POLLNVAL)) != 0) {
    errno = (revents & POLLNVAL) != 0 ? EBADF : EPIPE;
    return -1;
  }
  return 1;
}

int64_t Env::epoch_ns() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void Env::sleep_us(int us) {
  if (us > 0) pause_for(us / 1000000, static_cast<long>(us % 1000000) * 1000L);
}

uint32_t Env::process_id() {
  return static_cast<uint32_t>(::getpid());
}

std::string Env::own_executable() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void Env::replace_with(const std::string& path, const std::vector<std::string>& argv,
                       const std::string_view* input) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  if (input == nullptr) {
    ::execv(path.c_str(), args.data());
    return;
  }
  const int fd = ::memfd_create("message", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t done = 0;
  while (done < input->size()) {
    const ssize_t n = ::write(fd, input->data() + done, input->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return;
    }
    done += static_cast<size_t>(n);
  }
  // Standard input is kept aside until the program is replaced, and put back if it is not.
  const int kept = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  if (::lseek(fd, 0, SEEK_SET) == 0 && ::dup2(fd, 0) == 0) ::execv(path.c_str(), args.data());
  const int e = errno;
  if (kept >= 0) {
    ::dup2(kept, 0);
    ::close(kept);
  } else {
    ::close(0);
  }
  ::close(fd);
  errno = e;
}

bool Env::set_note(int fd, const std::string& name, const std::string& value) {
  const std::string attr = "user." + name;
  return ::fsetxattr(fd, attr.c_str(), value.data(), value.size(), 0) == 0;
}

bool Env::get_note(const std::string& path, const std::string& name, std::string* value) {
  const std::string attr = "user." + name;
  char buf[256];
  const ssize_t n = ::lgetxattr(path.c_str(), attr.c_str(), buf, sizeof buf);
  if (n < 0) return false;
  value->assign(buf, static_cast<size_t>(n));
  return true;
}

bool Env::group_id(const std::string& name, uint32_t* gid) {
  const struct group* gr = ::getgrnam(name.c_str());
  if (gr == nullptr) return false;
  *gid = gr->gr_gid;
  return true;
}

bool Env::in_group(uint32_t gid) {
  // The effective group is tested on its own, because getgroups need not include it.
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(n));
  // The first call only gave the number of groups. If the list has grown since, this one fails and
  // the answer is false.
  const int got = ::getgroups(n, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

bool Env::is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

// Gives 0 when fd is not a terminal, and also when the terminal reports no width, so callers need
// a default of their own.
int Env::terminal_columns(int fd) {
  struct winsize ws {};
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

LocalTime Env::local_time(int64_t seconds) {
  struct tm tm;
  time_t t = static_cast<time_t>(seconds);
  LocalTime lt;
  // A time whose year does not fit fails here and gives a default LocalTime.
  if (::localtime_r(&t, &tm) == nullptr) return lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.seconds = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return lt;
}

Env& Env::posix() {
  // Created on first use, once even with several threads, and never deleted, so code that runs
  // while the program ends can still use it.
  static PosixEnv* env = new PosixEnv;
  return *env;
}

}  // namespace tavimo
