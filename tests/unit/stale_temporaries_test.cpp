// A copy of a send to many on its way into a folder removes the hidden temporaries there that were
// left behind (a publish cut off by a crash or a lost file server) once they are stale, and leaves
// those a writer may still be busy with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>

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

// A file server that stops answering between the write of a copy and its publish.
class LosingEnv : public EnvWrapper {
 public:
  LosingEnv() : EnvWrapper(Env::posix()) {}
  bool lost = false;
  bool rename_at(int fd, const std::string& f, int td, const std::string& t) override {
    if (lost) return fail();
    return EnvWrapper::rename_at(fd, f, td, t);
  }
  bool remove_at(int d, const std::string& n) override {
    if (lost) return fail();
    return EnvWrapper::remove_at(d, n);
  }

 private:
  static bool fail() {
    errno = ENOTCONN;
    return false;
  }
};

std::vector<std::string> hidden_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string()[0] == '.') out.push_back(e.path().filename().string());
  return out;
}

// The hidden file of a publish the server did not answer is this session's own: the next file
// written removes it, whatever its age.
TEST(StaleTemporaries, AHiddenFileTheLostServerKeptGoesWithTheNextWrite) {
  TempDir dir;
  LosingEnv env;
  QuietErrors quiet;
  ErrorHandler* errors = &quiet;
  Files files(env, errors);
  env.lost = true;
  EXPECT_FALSE(files.memowrit(dir / "A.NEW", "text"));
  EXPECT_EQ(hidden_in(dir.path()).size(), 1u);
  env.lost = false;
  EXPECT_TRUE(files.memowrit(dir / "B.NEW", "text"));
  EXPECT_EQ(hidden_in(dir.path()), std::vector<std::string>{});
  EXPECT_FALSE(testing::exists(dir / "A.NEW"));
  EXPECT_TRUE(testing::exists(dir / "B.NEW"));
}

}  // namespace
}  // namespace tavimo
