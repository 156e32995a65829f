// A copy of a send to many on its way into a folder removes the hidden temporaries there that were left behind
// (a publish cut off by a crash or a lost file server) once they are stale, and leaves those
// a writer may still be busy with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>

#include "files_test_util.hh"
#include "runtime/os/files.hh"
#include "send/sendone.hh"

namespace tavimo {
namespace {

using testing::QuietErrors;
using testing::TempDir;

void age(const std::string& path, int seconds) {
  const std::time_t t = std::time(nullptr) - seconds;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(StaleTemporaries, ACopyIntoTheFolderSweepsTheStaleOnes) {
  TempDir dir;
  const std::string box = dir / "bob";
  ASSERT_TRUE(std::filesystem::create_directory(box));
  ::chmod(box.c_str(), 01733);  // others drop mail in, as in a post office
  const std::string stale = box + "/.tavimo-Old123", young = box + "/.tavimo-New123",
                    foreign = box + "/.tavimo-x", message = box + "/A0100000.NEW";
  for (const std::string& p : {stale, young, foreign, message}) testing::write_file(p, "x");
  age(stale, int(Files::kStaleTemporarySeconds) + 60);
  age(young, int(Files::kStaleTemporarySeconds) - 60);
  age(foreign, 86400);
  age(message, 86400);
  QuietErrors quiet;
  ErrorHandler* errors = &quiet;
  Files files(Env::posix(), errors);
  files.trust_checked_folders(20'000'000, 1'000'000'000);  // as during a send to many
  std::string path;
  ASSERT_TRUE(deliver_copy(files, box, "hello", Env::posix().now(), &path));
  std::replace(path.begin(), path.end(), '\\', '/');
  EXPECT_FALSE(testing::exists(stale));
  EXPECT_TRUE(testing::exists(young));
  EXPECT_TRUE(testing::exists(foreign));
  EXPECT_TRUE(testing::exists(message));
  EXPECT_EQ(testing::read_file(path), "hello\x1a");
}

}  // namespace
}  // namespace tavimo
