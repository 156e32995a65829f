// Every operating-system operation the program uses, behind one interface, so that a test can
// inject a full disk, a refused lock or a fixed clock (wrap Env::posix() in an EnvWrapper and
// override what the test needs). Paths here are host paths; the DOS-style names of the program
// are mapped by files.hh. Unless a contract says otherwise, a failing call returns false or -1
// and leaves errno set, and changes nothing.
#pragma once

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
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
  int64_t mtime = 0;          // seconds since the epoch
  int64_t mtime_ns = 0;       // the same in nanoseconds
  uint64_t dev = 0, ino = 0;  // which file it is
  uint32_t uid = 0, gid = 0;
  uint32_t mode = 0;   // permission bits with set-id and sticky bits (07777)
  uint64_t links = 0;  // names the file has; 0 once it was removed or replaced while open
};

// One entry of a POSIX access or default ACL, as the kernel stores it.
struct AclEntry {
  enum Tag : uint16_t {
    kUserObj = 0x01,
    kUser = 0x02,
    kGroupObj = 0x04,
    kGroup = 0x08,
    kMask = 0x10,
    kOther = 0x20
  };
  uint16_t tag = 0;
  uint16_t perm = 0;  // 4 read, 2 write, 1 execute
  uint32_t id = 0;    // the user or group of kUser and kGroup entries
};

// The file system a path lies on, as the host mounted it.
struct FileSystem {
  uint64_t magic = 0;   // statfs(2) f_type
  std::string type;     // as mounted: "ext4", "fuse.glusterfs", "nfs4", "cifs"; "" when unknown
  std::string source;   // what was mounted: a device, "server:/export", "//server/share"
  std::string options;  // the mount's options and the file system's own, comma-separated
};

struct Account {
  std::string name;
  uint32_t uid = 0, gid = 0;
};

// A program Env::start_fed started, to be fed and waited for by Env::finish_fed.
struct FedChild {
  int pid = -1;
  int in = -1, err = -1;    // its standard input and error, our ends
  int64_t deadline_ms = 0;  // on the monotonic clock
};

// How a program that Env::run_fed ran ended.
struct FedRun {
  bool started = false;    // false: it could not be started; `error` says why
  int error = 0;           // errno of the failed start (ENOENT: no such program)
  bool timed_out = false;  // still running at the deadline, and stopped
  int status = -1;         // its exit status, or 128 + the signal that ended it
  std::string err;         // what it wrote on standard error (at most the first 4 KB)
};

class Env {
 public:
  virtual ~Env() = default;
  // The real operating system. Never destroyed.
  static Env& posix();

  // ---- files (descriptors are plain POSIX descriptors)
  // Opens an existing file; flags as for open(2) (O_RDONLY, O_RDWR, ...). Returns -1 on failure.
  virtual int open(const std::string& path, int flags) = 0;
  // Creates a new file with `mode` less the umask (or as the folder's default ACL says);
  // fails (-1, EEXIST) when the name exists, never following a link at it.
  virtual int create_new(const std::string& path, unsigned mode = 0666) = 0;
  virtual void close(int fd) = 0;
  // Reads up to n bytes at offset; returns the count (0 at the end) or -1.
  virtual long pread(int fd, void* buf, size_t n, uint64_t offset) = 0;
  // Writes all n bytes at offset; false when not every byte was written (full disk...).
  virtual bool pwrite(int fd, const void* buf, size_t n, uint64_t offset) = 0;
  // Writes all n bytes at the current offset (append-style sinks such as printers).
  virtual bool write(int fd, const void* buf, size_t n) = 0;
  // One write(2) of up to n bytes: the count written, or -1 (EAGAIN on a full non-blocking
  // descriptor; EPIPE, never the signal, on a pipe whose reader is gone).
  virtual long write_some(int fd, const void* buf, size_t n);
  // One read(2) of up to n bytes at the current offset (pipes, standard input): the count
  // read, 0 at the end, or -1.
  virtual long read_some(int fd, void* buf, size_t n);
  // Points the descriptor `fd` (standard input or output) at /dev/null, so that a child
  // started afterwards neither reads nor writes through it.
  virtual bool redirect_to_null(int fd);
  // A second descriptor for what `fd` is open on, closed in the programs this one starts;
  // -1 when it cannot.
  virtual int duplicate(int fd);
  // Waits until `fd` has something to read (or its end) for at most `timeout_ms`: 1 when it
  // has, 0 when the time ran out, -1 on error.
  virtual int wait_readable(int fd, int timeout_ms);
  // Waits until `fd` can take more data for at most `timeout_ms`: 1 when it can, 0 when the
  // time ran out (errno ETIMEDOUT), -1 on error or when its reader is gone (EPIPE).
  virtual int wait_writable(int fd, int timeout_ms);
  virtual bool truncate(int fd, uint64_t size) = 0;
  // Flushes the file's data to disk.
  virtual bool sync(int fd) = 0;
  // Starts writing the file's data to disk without waiting for it and without any promise
  // that it gets there: a sync of this or another file of the same file system that follows
  // then waits once for all of them. Does nothing where the system cannot.
  virtual void start_sync(int fd) { (void)fd; }
  // Flushes a folder's names to disk, so that a file created, renamed or removed in it stays
  // so after a power loss.
  virtual bool sync_dir(const std::string& dir);
  // Flushes every file of the file system that `fd` is on to disk: one wait for many files
  // written in a row. false (ENOSYS) where it cannot; sync each file then.
  virtual bool sync_file_system(int fd) {
    (void)fd;
    errno = ENOSYS;
    return false;
  }
  virtual uint64_t file_size(int fd) = 0;
  // What the descriptor is open on.
  virtual FileInfo fstat(int fd) = 0;
  virtual bool set_mode(int fd, unsigned mode) = 0;
  virtual bool set_owner(int fd, uint32_t uid, uint32_t gid) = 0;
  // The access ACL (or the default ACL of a folder) of the file open on `fd`, replaced whole;
  // fails with EOPNOTSUPP where the file system keeps no ACLs.
  virtual bool set_acl(int fd, bool default_acl, const std::vector<AclEntry>& acl) = 0;
  // The ACL at `path` (not following a final link); an empty list when it has none beyond its
  // mode.
  virtual bool get_acl(const std::string& path, bool default_acl, std::vector<AclEntry>* acl) = 0;
  // A note kept with the file open on `fd`: the user attribute "user." + `name`, replaced
  // whole; false (and nothing kept) where the file system keeps no user attributes.
  virtual bool set_note(int fd, const std::string& name, const std::string& value);
  // The note `name` of the file at `path` (not following a final link); false when it has
  // none or the file system keeps none.
  virtual bool get_note(const std::string& path, const std::string& name, std::string* value);

  // Drops what this host caches of the file's contents, so that the next reads come from the
  // file server: for a file that other hosts change, read after taking a lock. It cannot reach
  // caches kept inside a file system's own client (GlusterFS's translators, a FUSE daemon's);
  // those must be off. Does nothing by default and where the system offers no such call.
  virtual void drop_cached(int fd) { (void)fd; }
  // statfs(2)'s f_type of the file system the descriptor's file lies on; 0 when unknown.
  virtual uint64_t fs_magic(int fd) {
    (void)fd;
    return 0;
  }
  // The file system `path` lies on, with the mount table's entry for it; false when the path
  // cannot be reached (the entry's fields stay empty when the mount table cannot be read).
  virtual bool file_system(const std::string& path, FileSystem* out) {
    (void)path, (void)out;
    return false;
  }

  // ---- names
  // What is at `path`, without following a final symbolic link; kMissing with errno set
  // when it cannot be looked at.
  virtual FileInfo stat(const std::string& path) = 0;
  // Names in a directory (no "." or ".."), in the order the system yields them; false when
  // the directory cannot be listed.
  virtual bool list_dir(const std::string& dir, std::vector<std::string>* names) = 0;
  // The same for a directory open as `fd` (O_RDONLY | O_DIRECTORY), from its offset to the
  // end; the descriptor stays open (and may serve the *_at calls below).
  virtual bool list_open_dir(int fd, std::vector<std::string>* names) = 0;
  // Renames without ever replacing an existing target (fails with EEXIST); fails with EXDEV
  // across file systems.
  virtual bool rename_noreplace(const std::string& from, const std::string& to) = 0;
  // Renames, replacing the target (for whole-file replacement of our own files).
  virtual bool rename_replace(const std::string& from, const std::string& to) = 0;
  virtual bool remove(const std::string& path) = 0;
  virtual bool make_dir(const std::string& path, unsigned mode) = 0;
  virtual bool chmod(const std::string& path, unsigned mode) = 0;
  // Changes owner and group (-1 keeps one), without following a final symbolic link.
  virtual bool chown(const std::string& path, int uid, int gid) {
    (void)path, (void)uid, (void)gid;
    return false;
  }
  // The same, relative to a folder open on `dir` (O_PATH is enough), never following a link
  // at the name itself.
  virtual FileInfo stat_at(int dir, const std::string& name) = 0;
  virtual bool rename_at(int from_dir, const std::string& from, int to_dir,
                         const std::string& to) = 0;  // never replaces, as rename_noreplace
  virtual bool remove_at(int dir, const std::string& name) = 0;
  // openat(2): `flags` as for open (O_PATH | O_DIRECTORY to walk folders).
  virtual int open_at(int dir, const std::string& name, int flags) = 0;
  // Creates a new file `name` in the folder open on `dir`, for reading and writing, with
  // `mode` less the umask; fails (-1, EEXIST) when the name exists, never following a link.
  virtual int create_at(int dir, const std::string& name, unsigned mode) {
    (void)dir, (void)name, (void)mode;
    errno = ENOSYS;
    return -1;
  }
  // Swaps the two entries of the folder open on `dir` in one step (both must exist); fails
  // with EINVAL or ENOSYS where the file system cannot.
  virtual bool exchange_at(int dir, const std::string& a, const std::string& b) {
    (void)dir, (void)a, (void)b;
    errno = ENOSYS;
    return false;
  }
  // Renames within the folder open on `dir`, replacing what is at `to`.
  virtual bool replace_at(int dir, const std::string& from, const std::string& to) {
    (void)dir, (void)from, (void)to;
    errno = ENOSYS;
    return false;
  }
  // Sets the modification time of the file open on `fd` (nanoseconds since the epoch).
  virtual bool set_mtime(int fd, int64_t mtime_ns) {
    (void)fd, (void)mtime_ns;
    errno = ENOSYS;
    return false;
  }
  // True when this process (its effective ids) may create files in the directory `path`.
  virtual bool can_write_dir(const std::string& path) {
    (void)path;
    return false;
  }
  // True when this process (its effective ids) may run the file at `path` as a program;
  // false with errno set (EACCES) when it may not.
  virtual bool can_run(const std::string& path) {
    (void)path;
    errno = ENOSYS;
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
  // This process's id.
  virtual uint32_t process_id();
  // The path of this program's own executable (as the kernel knows it, whatever argv[0]
  // says); "" when the system does not tell.
  virtual std::string own_executable();
  // Replaces this program with the one at `path` (no PATH search, no shell), `argv` its
  // arguments (argv[0] included) and the environment as it is. With `input`, the program
  // finds those bytes, whole and from their start, on its standard input (a file in memory:
  // nothing goes to disk); without, it keeps this one's. Returns only when that fails, with
  // errno set and standard input as it was.
  virtual void replace_with(const std::string& path, const std::vector<std::string>& argv,
                            const std::string_view* input);
  // Runs argv[0] (searched along PATH) with the arguments and waits for it; returns its exit
  // status, or -1 when it could not be started.
  virtual int run(const std::vector<std::string>& argv) = 0;
  // Starts argv[0] (a path, or a name searched along PATH) with the arguments, never through
  // a shell, in a process group of its own, its standard output thrown away and its
  // standard error kept, away from the terminal; `timeout_ms` from now on is all it gets.
  // false, with the errno of the failed start in `*failed`, when it cannot be started.
  virtual bool start_fed(const std::vector<std::string>& argv, int timeout_ms, FedChild* child,
                         FedRun* failed) {
    (void)argv, (void)timeout_ms, (void)child;
    failed->error = ENOSYS;
    return false;
  }
  // Writes `input` to the standard input of a program start_fed started, and waits for it
  // until its deadline; a program still running then is stopped (its process group, by the
  // pid it was started with: SIGTERM, then SIGKILL) and reaped.
  virtual FedRun finish_fed(FedChild* child, const std::string& input) {
    (void)child, (void)input;
    FedRun r;
    r.error = ENOSYS;
    return r;
  }
  // Both in one.
  FedRun run_fed(const std::vector<std::string>& argv, const std::string& input, int timeout_ms) {
    FedChild child;
    FedRun failed;
    if (!start_fed(argv, timeout_ms, &child, &failed)) return failed;
    return finish_fed(&child, input);
  }

  // Starts argv[0] (a path, or a name searched along PATH) with the arguments, never through
  // a shell, with every signal at its default, its standard input a pipe and its standard
  // output and error both going to `output` (-1: thrown away). It stays in this process
  // group and gets as long as it takes. Its pid, with the pipe's writing end (non-blocking,
  // closed in the programs started later) in `*in`; -1 with errno set when it cannot be
  // started.
  virtual int start_piped(const std::vector<std::string>& argv, int output, int* in) {
    (void)argv, (void)output, (void)in;
    errno = ENOSYS;
    return -1;
  }
  // Waits, however long it takes, for the program start_piped started as `pid` to end: its
  // exit status, 128 + the signal that ended it, or -1.
  virtual int wait_exit(int pid) {
    (void)pid;
    errno = ENOSYS;
    return -1;
  }

  // ---- accounts
  virtual bool account(const std::string& name, Account* out) = 0;
  virtual bool account_of(uint32_t uid, Account* out) = 0;
  // Every account the system enumerates, read once (directories such as LDAP may list
  // fewer than account() finds).
  virtual bool all_accounts(std::vector<Account>* out) = 0;
  // The groups `account` is a member of (its own group among them); false when unknown.
  virtual bool groups_of(const Account& account, std::vector<uint32_t>* out) {
    (void)account, (void)out;
    return false;
  }
  // The account the program runs as (its effective user).
  virtual uint32_t user_id() = 0;
  // Makes the process the account `who` for good (root only): the account's supplementary
  // groups, then its real, effective and saved group and user ids. false when a step fails,
  // which may leave it part of the way: the caller then stops.
  virtual bool become(const Account& who) {
    (void)who;
    errno = ENOSYS;
    return false;
  }
  // The group of that name: its id in `gid`; false when there is none.
  virtual bool group_id(const std::string& name, uint32_t* gid);
  // Whether the program runs with the group `gid` (as its effective or a supplementary
  // group), so that it may give its files to that group.
  virtual bool in_group(uint32_t gid);

  // ---- time and environment
  virtual LocalTime now() = 0;
  // The wall clock in nanoseconds since the epoch, the clock that file times are taken from.
  virtual int64_t epoch_ns();
  virtual void sleep_ms(int ms) = 0;
  // A pause of `us` microseconds, for waits on holders that let go within a moment.
  virtual void sleep_us(int us);
  // The calendar date and time of the local time zone at `seconds` since the epoch.
  virtual LocalTime local_time(int64_t seconds);
  // The machine's host name, "" when it has none.
  virtual std::string host_name() { return {}; }
  // The environment variable, or "" when unset.
  virtual std::string getenv(const std::string& name) = 0;
  // Whether the descriptor is a terminal (isatty).
  virtual bool is_terminal(int fd);
  // The width of the terminal on the descriptor in columns; 0 when it is none or does not
  // say.
  virtual int terminal_columns(int fd);
};

// Forwards every call to another Env; a test overrides only what it injects.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() { return target_; }

  int open(const std::string& p, int f) override { return target_.open(p, f); }
  int create_new(const std::string& p, unsigned m = 0666) override {
    return target_.create_new(p, m);
  }
  void close(int fd) override { target_.close(fd); }
  long pread(int fd, void* b, size_t n, uint64_t o) override { return target_.pread(fd, b, n, o); }
  bool pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    return target_.pwrite(fd, b, n, o);
  }
  bool write(int fd, const void* b, size_t n) override { return target_.write(fd, b, n); }
  long write_some(int fd, const void* b, size_t n) override { return target_.write_some(fd, b, n); }
  long read_some(int fd, void* b, size_t n) override { return target_.read_some(fd, b, n); }
  bool redirect_to_null(int fd) override { return target_.redirect_to_null(fd); }
  int duplicate(int fd) override { return target_.duplicate(fd); }
  int wait_readable(int fd, int ms) override { return target_.wait_readable(fd, ms); }
  int wait_writable(int fd, int ms) override { return target_.wait_writable(fd, ms); }
  bool truncate(int fd, uint64_t s) override { return target_.truncate(fd, s); }
  bool sync(int fd) override { return target_.sync(fd); }
  void start_sync(int fd) override { target_.start_sync(fd); }
  bool sync_dir(const std::string& d) override { return target_.sync_dir(d); }
  bool sync_file_system(int fd) override { return target_.sync_file_system(fd); }
  uint64_t file_size(int fd) override { return target_.file_size(fd); }
  FileInfo fstat(int fd) override { return target_.fstat(fd); }
  bool set_mode(int fd, unsigned m) override { return target_.set_mode(fd, m); }
  bool set_owner(int fd, uint32_t u, uint32_t g) override { return target_.set_owner(fd, u, g); }
  bool set_acl(int fd, bool d, const std::vector<AclEntry>& a) override {
    return target_.set_acl(fd, d, a);
  }
  bool get_acl(const std::string& p, bool d, std::vector<AclEntry>* a) override {
    return target_.get_acl(p, d, a);
  }
  bool set_note(int fd, const std::string& n, const std::string& v) override {
    return target_.set_note(fd, n, v);
  }
  bool get_note(const std::string& p, const std::string& n, std::string* v) override {
    return target_.get_note(p, n, v);
  }
  void drop_cached(int fd) override { target_.drop_cached(fd); }
  uint64_t fs_magic(int fd) override { return target_.fs_magic(fd); }
  bool file_system(const std::string& p, FileSystem* f) override {
    return target_.file_system(p, f);
  }
  FileInfo stat(const std::string& p) override { return target_.stat(p); }
  bool list_dir(const std::string& d, std::vector<std::string>* n) override {
    return target_.list_dir(d, n);
  }
  bool list_open_dir(int fd, std::vector<std::string>* n) override {
    return target_.list_open_dir(fd, n);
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
  bool chown(const std::string& p, int u, int g) override { return target_.chown(p, u, g); }
  FileInfo stat_at(int d, const std::string& n) override { return target_.stat_at(d, n); }
  bool rename_at(int fd, const std::string& f, int td, const std::string& t) override {
    return target_.rename_at(fd, f, td, t);
  }
  bool remove_at(int d, const std::string& n) override { return target_.remove_at(d, n); }
  int open_at(int d, const std::string& n, int f) override { return target_.open_at(d, n, f); }
  int create_at(int d, const std::string& n, unsigned m) override {
    return target_.create_at(d, n, m);
  }
  bool exchange_at(int d, const std::string& a, const std::string& b) override {
    return target_.exchange_at(d, a, b);
  }
  bool replace_at(int d, const std::string& f, const std::string& t) override {
    return target_.replace_at(d, f, t);
  }
  bool set_mtime(int fd, int64_t m) override { return target_.set_mtime(fd, m); }
  bool can_write_dir(const std::string& p) override { return target_.can_write_dir(p); }
  bool can_run(const std::string& p) override { return target_.can_run(p); }
  std::string current_dir() override { return target_.current_dir(); }
  bool change_dir(const std::string& p) override { return target_.change_dir(p); }
  bool lock(int fd, uint64_t o, uint64_t l, bool x, bool w) override {
    return target_.lock(fd, o, l, x, w);
  }
  void unlock(int fd, uint64_t o, uint64_t l) override { target_.unlock(fd, o, l); }
  uint32_t process_id() override { return target_.process_id(); }
  std::string own_executable() override { return target_.own_executable(); }
  void replace_with(const std::string& path, const std::vector<std::string>& argv,
                    const std::string_view* input) override {
    target_.replace_with(path, argv, input);
  }
  int run(const std::vector<std::string>& argv) override { return target_.run(argv); }
  bool start_fed(const std::vector<std::string>& argv, int timeout_ms, FedChild* child,
                 FedRun* failed) override {
    return target_.start_fed(argv, timeout_ms, child, failed);
  }
  FedRun finish_fed(FedChild* child, const std::string& input) override {
    return target_.finish_fed(child, input);
  }
  int start_piped(const std::vector<std::string>& argv, int output, int* in) override {
    return target_.start_piped(argv, output, in);
  }
  int wait_exit(int pid) override { return target_.wait_exit(pid); }
  bool account(const std::string& n, Account* a) override { return target_.account(n, a); }
  bool account_of(uint32_t u, Account* a) override { return target_.account_of(u, a); }
  bool all_accounts(std::vector<Account>* a) override { return target_.all_accounts(a); }
  bool groups_of(const Account& a, std::vector<uint32_t>* g) override {
    return target_.groups_of(a, g);
  }
  uint32_t user_id() override { return target_.user_id(); }
  bool become(const Account& a) override { return target_.become(a); }
  bool group_id(const std::string& n, uint32_t* g) override { return target_.group_id(n, g); }
  bool in_group(uint32_t g) override { return target_.in_group(g); }
  LocalTime now() override { return target_.now(); }
  int64_t epoch_ns() override { return target_.epoch_ns(); }
  void sleep_ms(int ms) override { target_.sleep_ms(ms); }
  void sleep_us(int us) override { target_.sleep_us(us); }
  LocalTime local_time(int64_t s) override { return target_.local_time(s); }
  std::string host_name() override { return target_.host_name(); }
  std::string getenv(const std::string& n) override { return target_.getenv(n); }
  bool is_terminal(int fd) override { return target_.is_terminal(fd); }
  int terminal_columns(int fd) override { return target_.terminal_columns(fd); }

 private:
  Env& target_;
};

}  // namespace tavimo
