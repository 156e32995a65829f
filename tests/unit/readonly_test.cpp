// The read-only open fallback: its states on scripted open outcomes, through the table, and
// for real under an account that may only read the table.
#include "runtime/os/readonly.hh"
#include "runtime/table/table_workspace.hh"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "table_test_support.hh"

namespace tavimo::testing {
namespace {

// Opens answer from a script: each entry is the errno of a failure, or 0 for success.
class ScriptedOpens : public EnvWrapper {
 public:
  ScriptedOpens() : EnvWrapper(Env::posix()) {}
  // Each open consumes one entry from the front; once the script is empty, opens succeed.
  std::deque<int> script;
  // Only the access mode is kept, so the comparison ignores other flags that may be passed along.
  std::vector<int> flags_seen;
  int open(const std::string&, int flags) override {
    flags_seen.push_back(flags & O_ACCMODE);
    int e = script.empty() ? 0 : script.front();
    if (!script.empty()) script.pop_front();
    if (e != 0) {
      errno = e;
      return -1;
    }
    // An arbitrary non-negative number stands for success; no file is open behind it.
    return 1000;
  }
};

// An armed fallback watches O_RDWR opens only. EACCES, EPERM or EROFS leads to one O_RDONLY retry
// and leaves it armed, whether or not the retry works. Success or another error, such as ENOENT,
// disarms it. When both opens fail the caller sees the errno of the second: EACCES then EMFILE
// gives EMFILE.
TEST(ReadOnlyFallback, StateTable) {
  struct Case {
    const char* name;
    bool armed;
    int flags;
    std::deque<int> outcomes;  // of the open as asked, then of the retry
    bool ok;
    int err;  // errno of a failure
    bool read_only;
    // Staying armed is how a later report can tell that update access was refused.
    bool armed_after;
    std::vector<int> opens;  // access modes tried
  } cases[] = {
      {"update succeeds", true, O_RDWR, {0}, true, 0, false, false, {O_RDWR}},
      {"missing file", true, O_RDWR, {ENOENT}, false, ENOENT, false, false, {O_RDWR}},
      {"denied, read-only succeeds",
       true,
       O_RDWR,
       {EACCES, 0},
       true,
       0,
       true,
       true,
       {O_RDWR, O_RDONLY}},
      {"not permitted, read-only succeeds",
       true,
       O_RDWR,
       {EPERM, 0},
       true,
       0,
       true,
       true,
       {O_RDWR, O_RDONLY}},
      {"read-only file system", true, O_RDWR, {EROFS, 0}, true, 0, true, true, {O_RDWR, O_RDONLY}},
      {"denied both ways",
       true,
       O_RDWR,
       {EACCES, EACCES},
       false,
       EACCES,
       false,
       true,
       {O_RDWR, O_RDONLY}},
      {"denied, then read-only fails otherwise",
       true,
       O_RDWR,
       {EACCES, EMFILE},
       false,
       EMFILE,
       false,
       true,
       {O_RDWR, O_RDONLY}},
      {"read-only opens are not watched",
       true,
       O_RDONLY,
       {EACCES},
       false,
       EACCES,
       false,
       true,
       {O_RDONLY}},
      {"write-only opens are not watched", true, O_WRONLY, {0}, true, 0, false, true, {O_WRONLY}},
      {"disarmed: denied passes through",
       false,
       O_RDWR,
       {EACCES},
       false,
       EACCES,
       false,
       false,
       {O_RDWR}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOpens env;
    env.script = c.outcomes;
    ReadOnlyFallback fb;
    if (c.armed) fb.arm();
    // Starts as true so that a call that forgets to set it fails the cases expecting false.
    bool ro = true;
    errno = 0;
    int fd = fb.open(env, "/x/MAILDATA.DBF", c.flags, &ro);
    // Saved at once, because the checks below may make calls that change errno.
    int err = errno;
    EXPECT_EQ(fd >= 0, c.ok);
    if (!c.ok) {
      EXPECT_EQ(err, c.err);
    }
    EXPECT_EQ(ro, c.read_only);
    EXPECT_EQ(fb.armed(), c.armed_after);
    EXPECT_EQ(env.flags_seen, c.opens);
  }
}

// Reading the report also resets it: after arming, the first call gives RO and the next one RW.
TEST(ReadOnlyFallback, ReportSaysROWhileArmedAndDisarms) {
  ReadOnlyFallback fb;
  EXPECT_EQ(fb.report(), "RW");
  fb.arm();
  EXPECT_EQ(fb.report(), "RO");
  EXPECT_FALSE(fb.armed());
  EXPECT_EQ(fb.report(), "RW");
}

// Denies opens for update of chosen files, and optionally read-only opens as well.
class DenyingEnv : public EnvWrapper {
 public:
  DenyingEnv() : EnvWrapper(Env::posix()) {}
  std::string deny_update;  // a substring of the paths refused for update
  // Has an effect only on paths that already match deny_update.
  bool deny_read = false;
  int open(const std::string& path, int flags) override {
    if (!deny_update.empty() && path.find(deny_update) != std::string::npos) {
      if ((flags & O_ACCMODE) != O_RDONLY || deny_read) {
        errno = EACCES;
        return -1;
      }
    }
    return EnvWrapper::open(path, flags);
  }
};

// A workspace over a two-record table and its name index, with opens going through DenyingEnv.
// Nothing is denied until a test sets deny_update, and the workspace's fallback starts out as the
// test leaves it, so tests arm it themselves.
struct DeniedTable {
  TempDir dir;
  ThrowingErrors throwing;
  DenyingEnv env;
  // Declared after the error handler and environment it is built on, and before the references
  // into it, since members are initialised in this order.
  TableWorkspace ws{throwing, env};
  Files& files = ws.files;
  ReadOnlyFallback& fallback = ws.fallback;
  Table& table = ws.table;

  DeniedTable() {
    // BOB is stored before ALAN so that record order and name order differ; going to the top lands
    // on ALAN only if the index is in use.
    std::vector<std::vector<std::string>> recs{{"BOB"}, {"ALAN"}};
    write_file(dir / "MAILDATA.DBF", table_bytes(user_table_fields(), recs));
    ErrorHandler* e = &throwing;
    // The files are built through the real environment with separate local objects, so the setup
    // does not touch the state of the workspace under test.
    Files f(Env::posix(), e);
    ReadOnlyFallback fb;
    TableSettings s;
    Table t(f, e, fb, s);
    // Googletest's fatal assertions cannot be used in a constructor, so a failed setup aborts.
    if (!t.use(dir / "MAILDATA", false) || !t.index_on("name", dir / "MAILUSER")) std::abort();
  }
};

TEST(ReadOnlyTable, DeniedForUpdateOpensReadOnlyAndReportsRO) {
  DeniedTable d;
  d.env.deny_update = "MAIL";  // table and index
  d.fallback.arm();
  ASSERT_TRUE(d.table.use(d.dir / "MAILDATA", false));
  EXPECT_TRUE(d.table.read_only());
  EXPECT_TRUE(d.fallback.armed());
  // The index is refused for update too, so it must be opened while the fallback is still armed;
  // asking for the report first would disarm it.
  ASSERT_TRUE(d.table.set_index(d.dir / "MAILUSER"));
  EXPECT_EQ(d.fallback.report(), "RO");
  // Readable through the normal operations; nothing can be changed.
  d.table.go_top();
  EXPECT_EQ(d.table.get("NAME"), pad("ALAN", 16));
  EXPECT_TRUE(d.table.seek("BOB "));
  EXPECT_FALSE(d.table.lock());
  // The lock was refused above, so the put must report an error and not change the record.
  EXPECT_EQ(reported([&] { d.table.put("NAME", "X"); }).description, "lock required");
  EXPECT_FALSE(d.table.append_blank());
  EXPECT_TRUE(d.table.neterr());
  EXPECT_EQ(d.table.reccount(), 2u);
}

TEST(ReadOnlyTable, DeniedBothWaysSetsNeterrQuietlyAndStaysArmed) {
  DeniedTable d;
  d.env.deny_update = "MAILDATA";
  d.env.deny_read = true;
  d.fallback.arm();
  // The refusal shows only in the return value and neterr; an empty entry means no error report
  // was raised.
  Reported r = reported([&] { EXPECT_FALSE(d.table.use(d.dir / "MAILDATA", false)); });
  EXPECT_EQ(r.entry, "");  // nothing shown
  EXPECT_TRUE(d.table.neterr());
  EXPECT_FALSE(d.table.is_open());
  EXPECT_TRUE(d.fallback.armed());
  // Disarmed, a refusal for update is the same quiet failure.
  d.fallback.disarm();
  // A read-only open would now succeed, so the failure below shows that a disarmed fallback does
  // not try one.
  d.env.deny_read = false;
  EXPECT_FALSE(d.table.use(d.dir / "MAILDATA", false));
  EXPECT_TRUE(d.table.neterr());
}

TEST(ReadOnlyTable, WritableTableDisarmsAndReportsRW) {
  DeniedTable d;
  d.fallback.arm();
  ASSERT_TRUE(d.table.use(d.dir / "MAILDATA", false));
  EXPECT_FALSE(d.table.read_only());
  EXPECT_EQ(d.fallback.report(), "RW");
}

// Unlike a refusal, a missing file is reported as an error and leaves neterr unset.
TEST(ReadOnlyTable, MissingTableIsAnOpenErrorAndDisarms) {
  DeniedTable d;
  d.fallback.arm();
  EXPECT_EQ(reported([&] { d.table.use(d.dir / "NOSUCH", false); }).entry, "open_error");
  EXPECT_FALSE(d.fallback.armed());
  EXPECT_FALSE(d.table.neterr());
}

// For real: an unprivileged account that may read but not write the files.
TEST(ReadOnlyTable, UnprivilegedAccountGetsAReadOnlySession) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged account";
  struct passwd* pw = ::getpwnam("nobody");
  if (!pw) GTEST_SKIP() << "no account nobody";
  uid_t uid = pw->pw_uid;
  gid_t gid = pw->pw_gid;
  // Must be made before the fork, while the process may still write as root.
  DeniedTable d;  // files made by root, mode 0644 less the umask
  ::chmod(d.dir.path().c_str(), 0755);
  ::chmod((d.dir / "MAILDATA.DBF").c_str(), 0644);
  ::chmod((d.dir / "MAILUSER.NTX").c_str(), 0644);
  // The identity change cannot be undone, so it happens in a child. Assertions recorded there
  // would never reach the parent, so the child reports through its exit code: 0 for success, 10 to
  // 19 for the step that failed.
  pid_t pid = ::fork();
  if (pid == 0) {
    int code = 0;
    try {
      // The group goes first: once the user is no longer root, the process may not change its
      // group.
      if (::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(10);
      ThrowingErrors throwing;
      ErrorHandler* e = &throwing;
      // The real environment is used here, not the denying one in d, so the refusals come from the
      // system's own permission checks.
      Files f(Env::posix(), e);
      ReadOnlyFallback fb;
      TableSettings s;
      Table t(f, e, fb, s);
      fb.arm();
      // The name is in lower case while the file on disk is in upper case; the lookup must still
      // find it, as it must for the index below.
      if (!t.use(d.dir / "maildata", false))
        code = 11;
      else if (!t.read_only())
        code = 12;
      else if (!t.set_index(d.dir / "mailuser"))
        code = 13;
      else if (fb.report() != "RO")
        code = 14;
      else if (!t.seek("BOB ") || t.get("NAME") != pad("BOB", 16))
        code = 15;
      else if (t.lock())
        code = 16;
      if (code == 0) {
        // No table file: the open error, with the fallback disarmed.
        fb.arm();
        // The report above disarmed the fallback, hence the new arm; the missing file must then
        // disarm it by itself.
        Reported r = reported([&] { t.use(d.dir / "NOSUCH", false); });
        if (r.entry != "open_error")
          code = 17;
        else if (fb.armed())
          code = 18;
      }
    } catch (...) {
      // An exception must not escape into the test runner's copy in the child, which would carry
      // on as a second run.
      code = 19;
    }
    ::_exit(code);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  // A child killed by a signal has no exit code, so this is checked before the code is read.
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
}

}  // namespace
}  // namespace tavimo::testing
