// Putting a new file in the place of exactly the listed one: whole or not at all, and never
// over a file that took the listed one's place meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "runtime/os/listed_file.hh"
#include "unit/files_test_util.hh"

namespace tavimo {
namespace {

using testing::exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Records a file the way a listing would: the name together with device and inode. The inode is
// what tells the listed file from another one later found under the same name. lstat describes the
// entry itself, even if it is a symbolic link.
ListedFile listed(const TempDir& dir, const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::lstat((dir / name).c_str(), &st), 0);
  return ListedFile{dir.path(), name, static_cast<uint64_t>(st.st_dev),
                    static_cast<uint64_t>(st.st_ino)};
}

// Sorted because directory iteration has no fixed order. Comparing the whole list also exposes
// temporary files left behind.
std::vector<std::string> names_in(const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A file system that cannot swap entries.
class NoExchange : public EnvWrapper {
 public:
  NoExchange() : EnvWrapper(Env::posix()) {}
  // Refusing the exchange forces replace_listed to manage without it, so the tests can run both
  // ways on any file system.
  bool exchange_at(int, const std::string&, const std::string&) override {
    errno = EINVAL;
    return false;
  }
};

// The text is captured by value because the returned function outlives the argument, which is
// often a temporary.
auto writes(const std::string& text) {
  return [text](int fd) { return Env::posix().pwrite(fd, text.data(), text.size(), 0); };
}

TEST(ReplaceListed, TheNewFileTakesTheNameWithTheTimeAndTheOldOneGoes) {
  for (bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "swapped" : "renamed over");
    TempDir dir;
    write_file(dir / "A0100001.NEW", "old");
    ListedFile f = listed(dir, "A0100001.NEW");
    // Kept aside because a successful replacement updates f to describe the new file.
    const uint64_t old_ino = f.ino;
    NoExchange no_exchange;
    Env& env = swap ? Env::posix() : no_exchange;
    // The time is in nanoseconds since the epoch; the odd 5 shows that the part below a second
    // survives, as tv_sec 1700000000 and tv_nsec 5.
    const int64_t when = 1700000000LL * 1000000000LL + 5;
    ASSERT_EQ(replace_listed(env, &f, writes("new"), 0600, when), EntryResult::kDone);
    EXPECT_EQ(read_file(dir / "A0100001.NEW"), "new");
    EXPECT_NE(f.ino, old_ino);
    EXPECT_EQ(listed(dir, "A0100001.NEW").ino, f.ino);
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "A0100001.NEW").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1700000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"A0100001.NEW"});
  }
}

// The swap happens inside the fill callback, which places the race at a fixed point: after the
// copy has begun and before it takes the name. The writer's file must win, with the result
// kChanged.
TEST(ReplaceListed, AFileSwappedInMeanwhileStaysAndNothingIsLeftBehind) {
  for (bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "swapped" : "renamed over");
    TempDir dir;
    write_file(dir / "A0100001.NEW", "listed");
    ListedFile f = listed(dir, "A0100001.NEW");
    NoExchange no_exchange;
    Env& env = swap ? Env::posix() : no_exchange;
    // Its writer replaces the file while the copy is being written.
    auto fill = [&](int fd) {
      // Writing elsewhere and renaming gives the name a different inode; overwriting in place
      // would keep the listed one and go unnoticed.
      write_file(dir / "other", "the writer's new file");
      std::filesystem::rename(dir / "other", dir / "A0100001.NEW");
      return writes("copy")(fd);
    };
    EXPECT_EQ(replace_listed(env, &f, fill, 0600, 0), EntryResult::kChanged);
    EXPECT_EQ(read_file(dir / "A0100001.NEW"), "the writer's new file");
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"A0100001.NEW"});
  }
}

TEST(ReplaceListed, AFailedCopyLeavesTheListedFileAsItWas) {
  TempDir dir;
  write_file(dir / "A0100001.NEW", "listed");
  ListedFile f = listed(dir, "A0100001.NEW");
  const ListedFile before = f;
  // The callback reports failure, so neither the file, the directory nor f may change.
  EXPECT_EQ(replace_listed(
                Env::posix(), &f, [](int) { return false; }, 0600, 0),
            EntryResult::kFailed);
  EXPECT_EQ(f.ino, before.ino);
  EXPECT_EQ(read_file(dir / "A0100001.NEW"), "listed");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"A0100001.NEW"});
  // A name that no longer holds the listed file is left alone from the start.
  write_file(dir / "B", "b");
  // Device and inode are real but the name does not exist, so the answer is kGone and no file may
  // be created under that name.
  ListedFile gone{dir.path(), "GONE.NEW", before.dev, before.ino};
  EXPECT_EQ(replace_listed(Env::posix(), &gone, writes("x"), 0600, 0), EntryResult::kGone);
  EXPECT_FALSE(exists(dir / "GONE.NEW"));
}

}  // namespace
}  // namespace tavimo
