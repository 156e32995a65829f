// A co-user who may create entries in the folder above the mail directories plants a name
// that differs from Bob's only in case: mail for Bob is refused rather than delivered into
// the planted folder, and the administrator's check names the folder. Three accounts: Bob,
// the planter and the sender.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "sending_fixture.hh"

namespace tavimo::test {
namespace {

constexpr int kBob = 61021, kMallory = 61022, kAlice = 61023;

// mkdir as another account, in a process of its own.
bool mkdir_as(int uid, const std::string& path, unsigned mode) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(10);
    ::umask(0);
    ::_exit(::mkdir(path.c_str(), mode) == 0 ? 0 : 11);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a command; its output (both streams) and exit status.
int run_command(const std::string& command, std::string* out) {
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return -1;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(CaseTwinCapture, APlantedTwinOfBobsFolderGetsNoMailAndCheckNamesIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run three accounts";
  PostOffice po;
  const std::string mail = po.make_maildir("mail", 01777);  // anyone may create entries here
  ASSERT_TRUE(mkdir_as(kBob, mail + "/bob", 01733));
  ASSERT_TRUE(mkdir_as(kMallory, mail + "/BOB", 0777));
  // As the maintenance screen stores it: upper case.
  const std::string maildir = po.dir() + "/MAIL/BOB";
  po.write_table({{"ALICE", "", "", ""}, {"BOB", maildir, "", ""}});

  RunOptions o = po.options("alice");
  o.uid = kAlice;
  o.gid = kAlice;
  VTerm t(TAVIMO_BINARY, o);
  ASSERT_TRUE(at_menu(t));
  t.send("S");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("BOB");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t.send("For Bob only");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Trying to mail file " + maildir + "\\", -1, 10000));
  std::string notice;  // wrapped over several rows
  for (int r = 0; r < 25; ++r) notice += t.row(r);
  EXPECT_NE(notice.find("Press Esc to abort... the names BOB and bob in " + mail +
                        " differ only in case and belong to different accounts"),
            std::string::npos)
      << t.screen();
  t.key("Esc");
  ASSERT_TRUE(shows(t, "Send aborted, press any key to continue..."));
  t.send(" ");
  EXPECT_TRUE(shows(t, "NO MAIL SENT, Press any key to continue..."));
  EXPECT_TRUE(files_in(mail + "/BOB").empty());
  EXPECT_TRUE(files_in(mail + "/bob").empty());

  std::string out;
  EXPECT_EQ(run_command(std::string(TAVIMO_ADMIN_BINARY) + " --dir " + po.dir() + " check", &out),
            1)
      << out;
  EXPECT_NE(out.find("mail for BOB (MAILDIR " + maildir +
                     ") is refused: the names BOB and bob in " + mail + " differ only in case"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace tavimo::test
