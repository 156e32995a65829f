// The shell lines of the administrator's guide, taken from the guide itself and run as a
// reader would. The login-profile lines in the profile of a real account: an interactive login
// announces waiting mail, while a login shell that runs a command (su - user -c, ssh host
// command) prints only what the command prints. The recipe for moving a post office: the
// moved office passes check, and its mail stays private to its owners.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/guide_lines.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

class LoginProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!o.set_up(&why, {"tvalice"})) GTEST_SKIP() << why;
    const TestAccount& a = o.account(0);
    lines = guide_lines("login-profile");
    ASSERT_NE(lines.find("tavimo check"), std::string::npos) << "no login-profile lines found";
    home = o.po().path("home");
    std::filesystem::create_directories(home);
    ASSERT_EQ(::chown(home.c_str(), static_cast<uid_t>(a.uid), static_cast<gid_t>(a.gid)), 0);
    // The guide's example names Bob and /srv/mail; the test binary is not on the PATH that
    // /etc/profile sets.
    const std::string bin = std::filesystem::path(TAVIMO_BINARY).parent_path().string();
    std::string profile = replace_all(lines, "MAILID=bob", "MAILID=" + a.name);
    profile = replace_all(profile, "/srv/mail", o.po().dir());
    PostOffice::write_file(home + "/.profile", "PATH=" + bin + ":$PATH\nPS1='ready$ '\n" + profile);
  }

  RunOptions shell(std::vector<std::string> args) {
    const TestAccount& a = o.account(0);
    RunOptions opts = o.po().options("", std::move(args));
    opts.cwd = home;
    opts.env["HOME"] = home;
    opts.uid = a.uid;
    opts.gid = a.gid;
    return opts;
  }

  void mail_waiting() {
    const std::string f = o.maildir(o.account(0)) + "/A0112345.NEW";
    PostOffice::write_file(f, "From: TVBOB\r\n\r\nHello\r\n\x1a");
    ASSERT_EQ(::chown(f.c_str(), static_cast<uid_t>(o.account(0).uid), static_cast<gid_t>(-1)), 0);
  }

  RightsOffice o;
  std::string lines, home;
};

TEST_F(LoginProfileTest, ACommandRunThroughALoginShellPrintsOnlyItsOwnOutput) {
  for (bool mail : {false, true}) {
    if (mail) mail_waiting();
    for (const char* sh : {"/bin/sh", "/bin/bash"}) {
      // Without a terminal, as from a script or cron.
      PlainRun r = run_plain(sh, shell({"-l", "-c", "echo done"}));
      EXPECT_EQ(r.status, 0) << sh;
      EXPECT_EQ(r.out, "done\n") << sh << (mail ? " with mail" : "");
      EXPECT_EQ(r.err, "") << sh;
      // From a terminal, as su - user -c command typed there.
      VTerm t(sh, shell({"-l", "-c", "echo done"}));
      EXPECT_EQ(t.wait_exit(10000), 0) << sh;
      t.settle();
      EXPECT_EQ(trim_blanks(t.row(0)), "done") << sh << "\n" << t.screen();
      EXPECT_EQ(trim_blanks(t.row(1)), "") << sh << "\n" << t.screen();
    }
  }
}

TEST_F(LoginProfileTest, AnInteractiveLoginAnnouncesWaitingMail) {
  for (const char* sh : {"/bin/sh", "/bin/bash"}) {
    {
      // No mail: the check leaves the terminal untouched, and the shell prompts.
      VTerm t(sh, shell({"-l", "-i"}));
      ASSERT_TRUE(shows(t, "ready$", -1, 10000)) << sh;
      EXPECT_EQ(t.screen().find("mail"), std::string::npos) << sh << "\n" << t.screen();
      t.send("exit\n");
      EXPECT_EQ(t.wait_exit(), 0) << sh;
    }
    mail_waiting();
    VTerm t(sh, shell({"-l", "-i"}));
    ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)", -1, 10000))
        << sh;
    t.send("n");
    ASSERT_TRUE(shows(t, "ready$", -1, 10000)) << sh;
    t.send("exit\n");
    EXPECT_EQ(t.wait_exit(), 0) << sh;
    std::filesystem::remove(o.maildir(o.account(0)) + "/A0112345.NEW");
  }
}

TEST(GuideRecipes, MovingAPostOfficeAsTheGuideSaysKeepsItSoundAndTheMailPrivate) {
  std::string why;
  TestAccount bob, alice, carol;
  if (!test_account("tvbob", &bob, &why) || !test_account("tvalice", &alice, &why) ||
      !test_account("tvcarol", &carol, &why))
    GTEST_SKIP() << why;
  int gid = -1;
  if (!test_group("tvmaint", {"tvalice", "tvbob"}, &gid, &why)) GTEST_SKIP() << why;
  const std::string recipe = guide_lines("move-office");
  ASSERT_NE(recipe.find("import"), std::string::npos) << "no move-office lines found";
  // A short root: MAILDIR holds 40 characters.
  char tmpl[] = "/tmp/tvmvXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  ::chmod(root.c_str(), 0755);
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{root};
  std::filesystem::create_directories(root + "/srv");
  std::filesystem::create_directories(root + "/data");
  auto admin = [&](std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.cwd = root;
    return run_plain(TAVIMO_ADMIN_BINARY, o);
  };
  const std::string old_office = root + "/srv/mail", new_office = root + "/data/mail";
  ASSERT_EQ(admin({"--dir", old_office, "init", "--group", "tvmaint"}).status, 0);
  PlainRun add = admin({"--dir", old_office, "add", "tvbob", "--maildir",
                        old_office + "/users/tvbob", "--owner", "tvbob"});
  ASSERT_EQ(add.status, 0) << add.err;
  // Mail that alice delivered to bob.
  ASSERT_EQ(as_account(alice,
                       [&] {
                         const std::string f = old_office + "/users/tvbob/A0112345.NEW";
                         int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                         if (fd < 0) return 1;
                         const char text[] = "From: TVALICE\r\n\r\nhello\r\n\x1a";
                         bool ok = ::write(fd, text, sizeof text - 1) == ssize_t(sizeof text - 1);
                         ::close(fd);
                         return ok ? 0 : 1;
                       }),
            0);

  ASSERT_TRUE(can_read(bob, old_office + "/users/tvbob/A0112345.NEW"));
  ASSERT_FALSE(can_read(carol, old_office + "/users/tvbob/A0112345.NEW"));

  // The recipe with its folders put under the test's root.
  std::string upper_root = root;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string script = replace_all(recipe, "/srv", root + "/srv");
  script = replace_all(script, "/data", root + "/data");
  script = replace_all(script, "/SRV/", upper_root + "/SRV/");
  script = replace_all(script, "/DATA/", upper_root + "/DATA/");
  script = replace_all(script, "mailadm", "tvmaint");
  RunOptions sh;
  sh.args = {"-e", "-c", script};
  sh.cwd = root;
  sh.env["PATH"] =
      std::filesystem::path(TAVIMO_ADMIN_BINARY).parent_path().string() + ":/usr/bin:/bin";
  PlainRun moved = run_plain("/bin/sh", sh);
  ASSERT_EQ(moved.status, 0) << script << "\n" << moved.out << moved.err;
  EXPECT_NE(moved.out.find("no risky rights found"), std::string::npos) << moved.out;

  // The old office goes; the new one stands on its own.
  std::filesystem::remove_all(old_office);
  PlainRun check = admin({"--dir", new_office, "check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_EQ(check.out, "table and index are sound\nno risky rights found\n") << check.err;
  PlainRun list = admin({"--dir", new_office, "list"});
  EXPECT_NE(list.out.find(upper_root + "/DATA/MAIL/USERS/TVBOB"), std::string::npos) << list.out;
  const std::string mail = new_office + "/users/tvbob/A0112345.NEW";
  EXPECT_TRUE(can_read(bob, mail));
  EXPECT_FALSE(can_read(alice, new_office + "/users/tvbob"));
  EXPECT_FALSE(can_read(carol, mail));
}

}  // namespace
}  // namespace tavimo::test
