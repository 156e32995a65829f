// A send that did not reach everybody keeps its text in dead.letter with the names it missed,
// in the file a cut-off message goes to and after what is already there.
#include "send/dead_letter.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files_test_util.hh"
#include "runtime/os/env.hh"

namespace tavimo {
namespace {

using testing::TempDir;

class HomeEnv : public EnvWrapper {
 public:
  HomeEnv(std::string home) : EnvWrapper(Env::posix()), home_(std::move(home)) {}
  std::string getenv(const std::string& n) override {
    return n == "HOME" ? home_ : EnvWrapper::getenv(n);
  }

 private:
  std::string home_;
};

TEST(DeadLetter, UnservedNamesGoBeforeTheTextAfterWhatIsThere) {
  TempDir home;
  HomeEnv env(home.path());
  const std::string dead = home / "dead.letter";
  EXPECT_EQ(keep_dead_letter(env, "cut off\r\n"),
            "tavimo: the message being written was kept in " + dead);
  const std::string text = "From: ALICE \r\nTo:   *\r\n\r\nHello\x8d\nthere\r\n";
  EXPECT_EQ(keep_unserved_letter(env, text, {"BOB", "CAROL"}),
            "The message is kept in " + dead + ".");
  EXPECT_EQ(testing::read_file(dead),
            "cut off\n\nNot sent to: BOB, CAROL\nFrom: ALICE \nTo:   *\n\nHello\nthere\n\n");
  struct stat st {};
  ASSERT_EQ(::stat(dead.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(DeadLetter, UnservedTextNotKeptSaysWhy) {
  TempDir home;
  HomeEnv nohome("");
  EXPECT_EQ(keep_unserved_letter(nohome, "x", {"BOB"}),
            "The message is not kept: HOME names no folder for dead.letter.");
  HomeEnv missing(home / "gone");
  EXPECT_EQ(keep_unserved_letter(missing, "x", {"BOB"}), "The message could not be kept in " +
                                                             home / "gone/dead.letter" +
                                                             ": No such file or directory.");
}

}  // namespace
}  // namespace tavimo
