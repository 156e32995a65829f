// Names that differ only in case: in a folder others may write, a twin that another account
// owns makes the lookup refuse instead of choosing.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "files_test_util.hh"
#include "runtime/os/files.hh"

namespace tavimo {
namespace {

using testing::TempDir;

class DriveEnv : public EnvWrapper {
 public:
  explicit DriveEnv(std::string root) : EnvWrapper(Env::posix()), root_(std::move(root)) {}
  std::string getenv(const std::string& n) override {
    return n == "TAVIMO_DRIVE_F" ? root_ : EnvWrapper::getenv(n);
  }

 private:
  std::string root_;
};

using testing::QuietErrors;

constexpr uid_t kBob = 61011, kMallory = 61012;

TEST(CaseTwins, AnotherAccountsTwinInAnOpenFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give entries other owners";
  struct Case {
    unsigned folder_mode;
    uid_t planter;      // owner of "BOB" beside Bob's "bob"
    const char* typed;  // below F:
    const char* found;  // "" when refused
  } cases[] = {
      {01777, kMallory, "F:\\mail\\bob", ""},
      {01777, kMallory, "F:\\MAIL\\BOB", ""},
      {01777, kMallory, "F:\\Mail\\Bob", ""},
      {01777, kMallory, "F:\\mail\\bob\\C0745296.NEW", ""},
      {00775, kMallory, "F:\\mail\\bob", ""},      // group members may plant as well
      {01777, kBob, "F:\\mail\\bob", "mail/bob"},  // one account's own twins: exact wins
      {01777, kBob, "F:\\mail\\BOB", "mail/BOB"},
      {01777, kBob, "F:\\mail\\Bob", "mail/BOB"},      // else the lowest name, as always
      {00755, kMallory, "F:\\mail\\bob", "mail/bob"},  // only the folder's owner could plant
      {00755, kMallory, "F:\\MAIL\\BOB", "mail/BOB"},
      {00755, kMallory, "F:\\Mail\\Bob", "mail/bob"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    DriveEnv env(dir.path());
    QuietErrors errors;
    ErrorHandler* handler = &errors;
    Files files(env, handler);
    const std::string mail = dir / "mail";
    ASSERT_EQ(::mkdir(mail.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((mail + "/bob").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((mail + "/BOB").c_str(), 0755), 0);
    ASSERT_EQ(::chown((mail + "/bob").c_str(), kBob, kBob), 0);
    ASSERT_EQ(::chown((mail + "/BOB").c_str(), c.planter, c.planter), 0);
    ASSERT_EQ(::chmod(mail.c_str(), c.folder_mode), 0);

    std::string host, error;
    const bool ok = files.host_path(c.typed, &host, &error);
    const std::string what = std::string(c.typed) + " in a folder of mode " +
                             std::to_string(c.folder_mode) + ": " + (ok ? host : error);
    if (*c.found == '\0') {
      EXPECT_FALSE(ok) << what;
      EXPECT_TRUE(files.refused_case_twin()) << what;
      EXPECT_NE(error.find("differ only in case and belong to different accounts"),
                std::string::npos)
          << what;
      EXPECT_NE(error.find(mail), std::string::npos) << what;
    } else {
      EXPECT_TRUE(ok) << what;
      EXPECT_FALSE(files.refused_case_twin()) << what;
      std::string expected = dir / c.found;
      if (std::string(c.typed).find("C0745296") != std::string::npos) expected += "/C0745296.NEW";
      EXPECT_EQ(host, expected) << what;
    }
  }
}

}  // namespace
}  // namespace tavimo
