#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "files_test_util.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/runtime.hh"
#include "runtime/term/terminal.hh"
#include "send/notify.hh"
#include "send/sendone.hh"
#include "send/transfer.hh"
#include "session/session.hh"
#include "table_test_support.hh"

namespace tavimo {
namespace {

using testing::read_file;
using testing::TempDir;

// Directory iteration has no fixed order, so the names are sorted to make comparisons stable.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// 7 March, 12:34:56.40: the message name C0745296.NEW.
LocalTime march7() {
  // This is 45296.40 seconds after midnight. Day 07 followed by 45296 gives the digits of the
  // name.
  return LocalTime{2026, 3, 7, 12 * 3600 + 34 * 60 + 56.40};
}

// The constructor passes errors_ptr to files, so errors and errors_ptr must be declared, and thus
// initialised, before it.
struct Fixture {
  explicit Fixture(Env& env) : files(env, errors_ptr) {}
  StopGapErrors errors;
  ErrorHandler* errors_ptr = &errors;
  Files files;
};

TEST(DeliverCopy, PublishesTheTextAndTheEndMarkUnderTheMessageName) {
  TempDir dir;
  Fixture f(Env::posix());
  std::string path;
  // The blanks around the directory are trimmed before use. The returned path joins the name with
  // a backslash, though the file lies in an ordinary host directory.
  ASSERT_TRUE(
      deliver_copy(f.files, "  " + dir.path() + "   ", "From: A \r\n\r\nhi\r\n", march7(), &path));
  EXPECT_EQ(path, dir.path() + "\\C0745296.NEW");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"C0745296.NEW"});
  EXPECT_EQ(read_file(dir / "C0745296.NEW"), std::string("From: A \r\n\r\nhi\r\n\x1a"));
}

TEST(DeliverCopy, TwoCopiesInOneSecondBothSurviveUnderTwoNames) {
  TempDir dir;
  Fixture f(Env::posix());
  std::string first, second;
  ASSERT_TRUE(deliver_copy(f.files, dir.path(), "one", march7(), &first));
  LocalTime same = march7();
  same.seconds += 0.05;  // a later tick that still rounds to the same second
  // 45296.45 still gives 45296, so the name is taken and the copy is refused instead of
  // overwriting the first. The path is filled in even so, which tells the caller which name
  // collided.
  EXPECT_FALSE(deliver_copy(f.files, dir.path(), "two", same, &second));
  EXPECT_EQ(second, first);
  EXPECT_EQ(read_file(dir / "C0745296.NEW"), "one\x1a");
  LocalTime next = march7();
  // A full second later the number is 45297, so the same text can be delivered under a free name.
  next.seconds += 1;
  ASSERT_TRUE(deliver_copy(f.files, dir.path(), "two", next, &second));
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"C0745296.NEW", "C0745297.NEW"}));
  EXPECT_EQ(read_file(dir / "C0745297.NEW"), "two\x1a");
}

TEST(DeliverCopy, AMissingDirectoryFails) {
  TempDir dir;
  Fixture f(Env::posix());
  std::string path;
  EXPECT_FALSE(deliver_copy(f.files, dir / "NOWHERE", "text", march7(), &path));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A disk that fills up after `budget` bytes.
class FullDisk : public EnvWrapper {
 public:
  // Both kinds of write draw on one budget, so the limit holds however the code under test divides
  // its output.
  FullDisk(Env& target, size_t budget) : EnvWrapper(target), budget_(budget) {}
  bool pwrite(int fd, const void* b, size_t n, uint64_t o) override {
    if (n > budget_) {
      // Stores the part that still fits before failing, as a disk that fills up in mid-write does.
      // This leaves a partial file for the code under test to remove. The plain write below stores
      // nothing when it fails.
      if (budget_ > 0) EnvWrapper::pwrite(fd, b, budget_, o);
      budget_ = 0;
      errno = ENOSPC;
      return false;
    }
    budget_ -= n;
    return EnvWrapper::pwrite(fd, b, n, o);
  }
  bool write(int fd, const void* b, size_t n) override {
    if (n > budget_) {
      errno = ENOSPC;
      return false;
    }
    budget_ -= n;
    return EnvWrapper::write(fd, b, n);
  }

 private:
  size_t budget_;
};

TEST(DeliverCopy, AFullDiskLeavesNothingInTheDirectory) {
  // The text is 4096 bytes plus the end mark, so no budget is enough. With 0 the first byte fails,
  // while 10 and 2000 can leave a partial file behind.
  for (size_t budget : {size_t{0}, size_t{10}, size_t{2000}}) {
    TempDir dir;
    FullDisk disk(Env::posix(), budget);
    Fixture f(disk);
    std::string path;
    EXPECT_FALSE(deliver_copy(f.files, dir.path(), std::string(4096, 'x'), march7(), &path))
        << "budget " << budget;
    EXPECT_TRUE(names_in(dir.path()).empty()) << "budget " << budget;
  }
}

TEST(DeliverCopy, AnUnwritableDirectoryFailsAndStaysEmpty) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere";
  TempDir dir;
  // Without the write right, the directory can be listed and entered but no file can be created in
  // it.
  std::filesystem::permissions(
      dir.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  Fixture f(Env::posix());
  std::string path;
  EXPECT_FALSE(deliver_copy(f.files, dir.path(), "text", march7(), &path));
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Transfer, ACopyCutShortIsNeitherSentNorAnnounced) {
  TempDir dir;
  testing::write_file(dir / "REPORT.TXT", std::string(8192, 'r'));
  FullDisk disk(Env::posix(), 100);
  ScriptedTerminal term;
  term.push_text("REPORT.TXT");
  term.push(13);
  term.push(' ');
  Runtime rt(disk, term);
  TempDir office;  // the recipient BOB, with a mail directory
  testing::write_file(office / "MAILDATA.DBF",
                      testing::table_bytes(user_table_fields(), {{"BOB", office.path()}}));
  ASSERT_TRUE(rt.table.use(office / "MAILDATA", false));
  rt.table.go_top();
  Session s(rt);
  s.USERDIR = dir.path();
  TRANSFER(s);
  EXPECT_EQ(rt.screen.row_text(24).rfind(
                "Copy failed, nothing was sent, press any key to continue...", 0),
            0u)
      << rt.screen.row_text(24);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"REPORT.TXT"});
  EXPECT_EQ(term.pending(), 0u);
}

// A clock that advances by one hundredth at every reading after the first few.
class SteppingClock : public EnvWrapper {
 public:
  explicit SteppingClock(Env& target) : EnvWrapper(target) {}
  LocalTime now() override {
    LocalTime t = march7();
    // The division is on integers: readings 0 to 2 all give 56.40, and 3 to 5 give 56.41. One more
    // reading after the first is thus not enough to see a change.
    t.seconds += (readings_++ / 3) * 0.01;
    return t;
  }
  // Adds up the requested pauses without sleeping, so the test can show that the wait does not
  // spin.
  void sleep_ms(int ms) override { slept_ += ms; }
  int readings_ = 0;
  int slept_ = 0;
};

TEST(NextTick, WaitsForTheClockToMoveSleepingBetweenReadings) {
  SteppingClock clock(Env::posix());
  LocalTime first = clock.now();
  LocalTime next = next_tick(clock, first);
  EXPECT_NE(next.seconds, first.seconds);
  EXPECT_GT(clock.slept_, 0);
}

TEST(Interpreter, ArgumentsFollowComspec) {
  struct Case {
    std::string comspec;
    std::vector<std::string> argv;
  };
  // An empty value or a bare command.com, in either case, stands for the host shell. A path is
  // kept as given and only its switch varies: /c for command.com and cmd.exe, -c for a shell such
  // as bash.
  const std::vector<Case> cases = {
      {"command.com", {"/bin/sh", "-c", "CMD"}},
      {"COMMAND.COM", {"/bin/sh", "-c", "CMD"}},
      {"", {"/bin/sh", "-c", "CMD"}},
      {"/bin/bash", {"/bin/bash", "-c", "CMD"}},
      {"C:\\DOS\\COMMAND.COM", {"C:\\DOS\\COMMAND.COM", "/c", "CMD"}},
      {"/opt/dos/cmd.exe", {"/opt/dos/cmd.exe", "/c", "CMD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(interpreter_argv(c.comspec, "CMD"), c.argv) << c.comspec;
}

TEST(Interpreter, AnEmptyCommandStartsOnlyAnInterpreterOfTheUsersChoice) {
  TempDir dir;
  class Recording : public EnvWrapper {
   public:
    using EnvWrapper::EnvWrapper;
    // Records the call and still runs it, so the last command really writes its marker file.
    int run(const std::vector<std::string>& argv) override {
      runs.push_back(argv);
      return EnvWrapper::run(argv);
    }
    std::vector<std::vector<std::string>> runs;
  } env(Env::posix());
  // Four calls lead to two runs. An empty or blank command is skipped under the default
  // interpreter, but /bin/true was named explicitly and is started even with nothing to do, so it
  // is runs[0].
  run_notification(env, "command.com", "", false, "");  // nothing for the shell to do
  run_notification(env, "command.com", "  ", false, "");
  run_notification(env, "/bin/true", "", false, "");
  run_notification(env, "command.com", "echo hi > " + (dir / "marker"), true, dir.path());
  ASSERT_EQ(env.runs.size(), 2u);
  EXPECT_EQ(env.runs[0], (std::vector<std::string>{"/bin/true", "-c", ""}));
  EXPECT_EQ(read_file(dir / "marker"), "hi\n");
}

}  // namespace
}  // namespace tavimo
