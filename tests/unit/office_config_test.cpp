/*
 * Checks how read_office_config turns the settings file of a directory into an OfficeConfig, and
 * when it refuses that file. The tests work in fresh temporary directories and differ in what they
 * put there: nothing, good or bad text, a file with the wrong mode or owner, or a link. The call
 * returns true for a good or absent file. On a refusal it returns false and leaves deliver_account
 * empty.
 */
#include "directory/office_config.hh"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files_test_util.hh"
#include "runtime/os/env.hh"

namespace tavimo {
namespace {

using testing::TempDir;

// The mode is set with chmod because the one given at creation is cut down by the umask, and the
// reader judges the file by its mode.
void write_config(const TempDir& dir, const std::string& text, mode_t mode = 0644) {
  testing::write_file(dir / kOfficeConfigName, text);
  ASSERT_EQ(::chmod((dir / kOfficeConfigName).c_str(), mode), 0);
}

TEST(OfficeConfig, AMissingFileGivesTheDefaults) {
  TempDir dir;
  OfficeConfig cfg;
  std::string error;
  ASSERT_TRUE(read_office_config(Env::posix(), dir.path(), &cfg, &error));
  EXPECT_EQ(cfg.deliver_account, "");
  EXPECT_EQ(cfg.deliver_size_limit, 25ull << 20);
  EXPECT_TRUE(cfg.aliases.empty());
}

// An alias without a host matches that name at any host, and one with a host matches only there.
// Case does not matter, and the user comes back in capitals. 10M is 10 << 20 = 10485760 bytes.
TEST(OfficeConfig, ReadsEverySetting) {
  TempDir dir;
  write_config(dir,
               "# the office's settings\r\n"
               "deliver-account  tavimo\n"
               "\n"
               "deliver-size-limit 10M   # ten megabytes\n"
               "alias Postmaster alice\n"
               "alias bob.smith@Example.org BOB\n");
  OfficeConfig cfg;
  std::string error;
  ASSERT_TRUE(read_office_config(Env::posix(), dir.path(), &cfg, &error)) << error;
  EXPECT_EQ(cfg.deliver_account, "tavimo");
  EXPECT_EQ(cfg.deliver_size_limit, 10ull << 20);
  EXPECT_EQ(cfg.alias_of("postmaster@host.example"), "ALICE");
  EXPECT_EQ(cfg.alias_of("POSTMASTER+cron@host"), "ALICE");
  EXPECT_EQ(cfg.alias_of("bob.smith@example.org"), "BOB");
  EXPECT_EQ(cfg.alias_of("bob.smith@elsewhere.org"), "");
}

// The first line is good in each case, so a reader that stored settings as it went would leave
// deliver_account filled. The last number is above 2^64 and must be refused, not wrapped.
TEST(OfficeConfig, ABadLineIsRefusedWithItsNumberAndNothingIsUsed) {
  const char* cases[] = {
      "deliver-account tavimo\nfrobnicate 1\n",
      "deliver-account tavimo\ndeliver-size-limit 12X\n",
      "deliver-account tavimo\ndeliver-size-limit 0\n",
      "deliver-account tavimo\nalias onlyone\n",
      "deliver-account tavimo\ndeliver-size-limit 99999999999999999999\n",
  };
  for (const char* text : cases) {
    TempDir dir;
    write_config(dir, text);
    OfficeConfig cfg;
    std::string error;
    EXPECT_FALSE(read_office_config(Env::posix(), dir.path(), &cfg, &error)) << text;
    EXPECT_NE(error.find("line 2"), std::string::npos) << error;
    EXPECT_EQ(cfg.deliver_account, "") << text;
  }
}

TEST(OfficeConfig, AFileOthersCouldHaveWrittenIsIgnored) {
  TempDir dir;
  write_config(dir, "deliver-account mallory\n", 0664);
  OfficeConfig cfg;
  std::string error;
  EXPECT_FALSE(read_office_config(Env::posix(), dir.path(), &cfg, &error));
  EXPECT_NE(error.find("ignored"), std::string::npos) << error;
  EXPECT_EQ(cfg.deliver_account, "");

  if (::geteuid() != 0) return;  // giving the file away needs root
  // Back to 0644, so that only the foreign owner can cause the refusal.
  ASSERT_EQ(::chmod((dir / kOfficeConfigName).c_str(), 0644), 0);
  ASSERT_EQ(::chown((dir / kOfficeConfigName).c_str(), 54321, 54321), 0);
  EXPECT_FALSE(read_office_config(Env::posix(), dir.path(), &cfg, &error));
  EXPECT_EQ(cfg.deliver_account, "");
}

// The target holds a well-formed setting, so following the link would show in cfg.
TEST(OfficeConfig, ALinkInPlaceOfTheFileIsRefused) {
  TempDir dir;
  testing::write_file(dir / "elsewhere", "deliver-account mallory\n");
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / kOfficeConfigName).c_str()), 0);
  OfficeConfig cfg;
  std::string error;
  EXPECT_FALSE(read_office_config(Env::posix(), dir.path(), &cfg, &error));
  EXPECT_EQ(cfg.deliver_account, "");
}

}  // namespace
}  // namespace tavimo
