// The login-profile lines of the administrator's guide, taken from the guide itself, in the
// profile of a real account: an interactive login announces waiting mail, while a login
// shell that runs a command (su - user -c, ssh host command) prints only what the command
// prints.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

// The shell lines between the guide's login-profile marks, as a reader types them.
std::string guide_profile_lines() {
  std::ifstream f(std::string(TAVIMO_SOURCE_DIR) + "/doc/tavimo-guide.7");
  std::string line, out;
  bool in = false;
  while (std::getline(f, line)) {
    if (line == ".\\\" login-profile begin") in = true;
    if (line == ".\\\" login-profile end") in = false;
    if (!in || line.empty() || line[0] == '.') continue;
    line = replace_all(line, "\\-", "-");
    line = replace_all(line, "\\(aq", "'");
    line = replace_all(line, "\\e", "\\");
    out += line + "\n";
  }
  return out;
}

class LoginProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!o.set_up(&why, {"tvalice"})) GTEST_SKIP() << why;
    const TestAccount& a = o.account(0);
    lines = guide_profile_lines();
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

}  // namespace
}  // namespace tavimo::test
