#include "runtime/os/env.hh"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>

#include <gtest/gtest.h>

#include "files_test_util.hh"
#include "runtime/os/env_posix.hh"

namespace tavimo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(EnvPosix, CreateNewRefusesAnExistingName) {
  TempDir dir;
  Env& env = Env::posix();
  int fd = env.create_new(dir / "A.NEW");
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(env.pwrite(fd, "first", 5, 0));
  env.close(fd);
  EXPECT_EQ(env.create_new(dir / "A.NEW"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(read_file(dir / "A.NEW"), "first");
}

TEST(EnvPosix, CreateNewHonoursTheUmask) {
  TempDir dir;
  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early.
  mode_t old = ::umask(027);
  int fd = Env::posix().create_new(dir / "f");
  ::umask(old);
  ASSERT_GE(fd, 0);
  Env::posix().close(fd);
  struct stat st;
  ASSERT_EQ(::stat((dir / "f").c_str(), &st), 0);
  // 0640 is what a requested 0666 leaves under 027: the group loses write and others lose
  // everything.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Both the kernel's no-replace rename and the hard-link form used where the file system
// refuses it must keep both files when the target exists.
TEST(EnvPosix, NoReplaceRenameKeepsBothFiles) {
  using Rename = bool (*)(const std::string&, const std::string&);
  Rename forms[] = {[](const std::string& f, const std::string& t) {
                      return Env::posix().rename_noreplace(f, t);
                    },
                    &link_rename};
  for (Rename rename : forms) {
    // A fresh directory for each form, because the first pass leaves a file named free behind.
    TempDir dir;
    write_file(dir / "from", "old");
    write_file(dir / "to", "taken");
    EXPECT_FALSE(rename(dir / "from", dir / "to"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(dir / "from"), "old");
    EXPECT_EQ(read_file(dir / "to"), "taken");
    ASSERT_TRUE(rename(dir / "from", dir / "free"));
    EXPECT_FALSE(testing::exists(dir / "from"));
    EXPECT_EQ(read_file(dir / "free"), "old");
  }
}

TEST(EnvPosix, NoReplaceRenameFailsAcrossFileSystems) {
  TempDir dir;
  struct stat a, b;
  // The test needs two st_dev values, since a rename within one file system would succeed and not
  // give EXDEV.
  if (::stat(dir.path().c_str(), &a) != 0 || ::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev ||
      ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  write_file(dir / "from", "x");
  // This name lies outside the TempDir, so the process id keeps concurrent runs from meeting on
  // it.
  std::string to = "/dev/shm/tavimo-env-test-" + std::to_string(::getpid());
  EXPECT_FALSE(Env::posix().rename_noreplace(dir / "from", to));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_FALSE(link_rename(dir / "from", to));
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(read_file(dir / "from"), "x");
  EXPECT_FALSE(testing::exists(to));
}

TEST(EnvPosix, RenameReplaceReplaces) {
  TempDir dir;
  write_file(dir / "from", "new");
  write_file(dir / "to", "old");
  ASSERT_TRUE(Env::posix().rename_replace(dir / "from", dir / "to"));
  EXPECT_EQ(read_file(dir / "to"), "new");
}

TEST(EnvPosix, LocksConflictBetweenDescriptorsOfOneProcess) {
  TempDir dir;
  Env& env = Env::posix();
  write_file(dir / "t", "x");
  int a = env.open(dir / "t", O_RDWR);
  // A second open gives a separate file description. The lock owner is the description, not the
  // process, or b's requests on byte 100 would be granted.
  int b = env.open(dir / "t", O_RDWR);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_TRUE(env.lock(a, 100, 1, true, false));
  EXPECT_TRUE(env.lock(a, 100, 1, true, false)) << "the holder may take it again";
  EXPECT_FALSE(env.lock(b, 100, 1, true, false));
  EXPECT_FALSE(env.lock(b, 100, 1, false, false));
  EXPECT_TRUE(env.lock(b, 101, 1, true, false)) << "another byte is free";
  env.unlock(a, 100, 1);
  EXPECT_TRUE(env.lock(b, 100, 1, true, false));
  env.unlock(b, 100, 2);
  // Shared locks go together; an exclusive one waits for them.
  ASSERT_TRUE(env.lock(a, 0, 10, false, false));
  EXPECT_TRUE(env.lock(b, 0, 10, false, false));
  env.unlock(b, 0, 10);
  EXPECT_FALSE(env.lock(b, 5, 1, true, false));
  env.close(a);  // closing the description drops its locks
  EXPECT_TRUE(env.lock(b, 5, 1, true, false));
  env.close(b);
}

// The child tries the lock and reports by its exit status: 0 taken, 1 refused.
int try_lock_in_child(const std::string& path, uint64_t offset, bool exclusive) {
  pid_t pid = ::fork();
  if (pid == 0) {
    Env& env = Env::posix();
    // The child must open the file itself: a descriptor inherited through fork shares the parent's
    // description and would not conflict with its locks.
    int fd = env.open(path, O_RDWR);
    // _exit leaves without running exit handlers or flushing stdio buffers copied from the parent.
    // A failed open also counts as 1.
    _exit(fd >= 0 && env.lock(fd, offset, 1, exclusive, false) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives -1, which matches neither expected answer.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EnvPosix, LocksConflictAcrossProcesses) {
  TempDir dir;
  Env& env = Env::posix();
  write_file(dir / "t", "x");
  int fd = env.open(dir / "t", O_RDWR);
  // Byte 7 lies past the end of the one-byte file; a lock range need not hold data.
  ASSERT_TRUE(env.lock(fd, 7, 1, true, false));
  EXPECT_EQ(try_lock_in_child(dir / "t", 7, false), 1);
  EXPECT_EQ(try_lock_in_child(dir / "t", 8, true), 0);
  env.unlock(fd, 7, 1);
  ASSERT_TRUE(env.lock(fd, 7, 1, false, false));
  EXPECT_EQ(try_lock_in_child(dir / "t", 7, false), 0);
  EXPECT_EQ(try_lock_in_child(dir / "t", 7, true), 1);
  env.close(fd);
}

TEST(EnvPosix, RunReturnsTheExitStatusOrMinusOne) {
  Env& env = Env::posix();
  EXPECT_EQ(env.run({"true"}), 0);
  EXPECT_EQ(env.run({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(env.run({"tavimo-no-such-program-here"}), -1);
  EXPECT_EQ(env.run({}), -1);
}

TEST(EnvPosix, StatDoesNotFollowSymlinksAndListDirSkipsDots) {
  TempDir dir;
  Env& env = Env::posix();
  write_file(dir / "file", "12345");
  // The target is relative to the link's directory, so following it would reach the regular file
  // and report kRegular.
  ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);
  ASSERT_TRUE(env.make_dir(dir / "sub", 0755));
  EXPECT_EQ(env.stat(dir / "file").kind, FileInfo::Kind::kRegular);
  EXPECT_EQ(env.stat(dir / "file").size, 5u);
  EXPECT_EQ(env.stat(dir / "link").kind, FileInfo::Kind::kSymlink);
  EXPECT_EQ(env.stat(dir / "sub").kind, FileInfo::Kind::kDirectory);
  EXPECT_EQ(env.stat(dir / "none").kind, FileInfo::Kind::kMissing);
  std::vector<std::string> names;
  ASSERT_TRUE(env.list_dir(dir.path(), &names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"file", "link", "sub"}));
  EXPECT_FALSE(env.list_dir(dir / "none", &names));
}

TEST(EnvPosix, NowGivesLocalDateAndSecondsWithHundredths) {
  LocalTime t = Env::posix().now();
  EXPECT_GE(t.year, 2020);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.day, 1);
  EXPECT_LE(t.day, 31);
  EXPECT_GE(t.seconds, 0);
  EXPECT_LT(t.seconds, 86400);
  double hundredths = t.seconds * 100;
  // A value such as 0.07 has no exact binary form, so the product is compared within a tolerance.
  EXPECT_NEAR(hundredths, std::round(hundredths), 1e-6);
}

TEST(EnvPosix, ShortReadsAndFileSize) {
  TempDir dir;
  Env& env = Env::posix();
  write_file(dir / "f", "abcdef");
  int fd = env.open(dir / "f", O_RDWR);
  char buf[16];
  // A six-byte file has two bytes left from offset 4, so the count is short; at offset 6 the
  // answer is 0 for end of file, not an error.
  EXPECT_EQ(env.pread(fd, buf, sizeof buf, 4), 2);
  EXPECT_EQ(env.pread(fd, buf, sizeof buf, 6), 0);
  EXPECT_EQ(env.file_size(fd), 6u);
  ASSERT_TRUE(env.truncate(fd, 3));
  EXPECT_EQ(env.file_size(fd), 3u);
  env.close(fd);
}

// A program fed on its standard input: what it said on standard error, its status, a program
// that stops reading early (no SIGPIPE here), one that never ends, one that is not there.
TEST(EnvPosix, RunFedFeedsWaitsAndStopsAtTheDeadline) {
  Env& env = Env::posix();
  const std::string big(1 << 20, 'x');
  struct Case {
    std::vector<std::string> argv;
    std::string input;
    int timeout_ms;
    bool started, timed_out;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"/bin/sh", "-c", "cat >/dev/null; echo said >&2"}, big, 10000, true, false, 0, "said\n"},
      {{"/bin/sh", "-c", "exit 3"}, big, 10000, true, false, 3, ""},
      {{"sleep", "30"}, "", 200, true, true, 128 + SIGTERM, ""},
      {{"/no/such/sendmail"}, "x", 1000, false, false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    const FedRun r = env.run_fed(c.argv, c.input, c.timeout_ms);
    EXPECT_EQ(r.started, c.started);
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    if (!c.started) {
      EXPECT_EQ(r.error, ENOENT);
    }
  }
}

}  // namespace
}  // namespace tavimo
