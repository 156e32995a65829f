// A user entered on the maintenance screen gets a mail directory, or the maintainer is told
// what the administrator must run; mail to a user without one names the missing folder.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

// E)nter a user NAME with the mail directory DIR, saved with PgDn.
void enter_user(VTerm& t, const std::string& name, const std::string& dir) {
  t.send("XE");
  ASSERT_TRUE(t.wait_for("Enter the user's name (>1 char) ...", 24));
  t.send(name + "\r");
  ASSERT_TRUE(t.wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  t.key("Enter");
  t.send(dir);
  t.key("PgDn");
}

TEST(NewUserMailDir, MadeWhenThisAccountMayGiveItToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another account";
  const passwd* pw = ::getpwnam("nobody");
  if (pw == nullptr) GTEST_SKIP() << "no account nobody";
  const uid_t nobody = pw->pw_uid;
  PostOffice po;
  po.write_table({{"BOB", ""}});
  auto t = start_at_menu(po, "bob");
  enter_user(*t, "nobody", po.path("mail/nobody"));
  ASSERT_TRUE(at_menu(*t)) << "no message when all is well";
  struct stat st;
  ASSERT_EQ(::stat(po.path("MAIL/NOBODY").c_str(), &st), 0);  // named as the form stores it
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 01733u);
  EXPECT_EQ(st.st_uid, nobody);

  // A user without an account: made, and the maintainer told whose it is.
  enter_user(*t, "eve", po.path("mail/eve"));
  ASSERT_TRUE(shows(*t, "belongs to root"));
  EXPECT_TRUE(t->wait_for("Press any key to continue..."));
  EXPECT_TRUE(std::filesystem::is_directory(po.path("MAIL/EVE")));
  t->send(" ");
  EXPECT_TRUE(at_menu(*t));
}

TEST(NewUserMailDir, OtherwiseTheMaintainerIsToldWhatTheAdministratorMustRun) {
  RunOptions as;
  if (!nobody_account(&as.uid, &as.gid)) GTEST_SKIP() << "needs root to run as nobody";
  PostOffice po;  // nobody may change the table, and may create folders under mail/
  po.write_table({{"BOB", ""}});
  chmod(po.path("MAILDATA.DBF").c_str(), 0666);
  chmod(po.path("MAILUSER.NTX").c_str(), 0666);
  po.make_maildir("mail", 0777);
  auto t = start_at_menu(po, "bob", as);
  enter_user(*t, "eve", po.path("mail/eve"));
  ASSERT_TRUE(shows(*t, "only the administrator can make it for EVE's account."));
  EXPECT_TRUE(t->wait_for("tavimo-admin --dir " + po.dir() + " protect EVE")) << t->screen();
  EXPECT_FALSE(std::filesystem::exists(po.path("mail/EVE")));
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  // What it says to run works.
  std::string cmd =
      std::string(TAVIMO_ADMIN_BINARY) + " --dir " + po.dir() + " protect EVE" + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(po.path("mail/EVE")));
}

TEST(NewUserMailDir, MailToAUserWithoutOneNamesTheMissingFolder) {
  PostOffice po;
  const std::string missing = po.path("mail/eve");
  po.write_table({{"BOB", po.make_maildir("bob")}, {"EVE", missing}});
  auto t = start_at_menu(po, "bob");
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("eve\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("hello");
  t->key("F10");
  ASSERT_TRUE(shows(*t, "Trying to mail file "));
  // The notice runs on over the rows.
  const std::string said = "The folder " + missing + " does not exist.";
  auto flat = [&] {
    std::string all;
    for (int r = 0; r < 25; ++r) all += t->row(r);
    return all;
  };
  for (int i = 0; i < 50 && flat().find(said) == std::string::npos; ++i) t->settle(50);
  EXPECT_NE(flat().find(said), std::string::npos) << t->screen();
  t->key("Esc");
  EXPECT_TRUE(shows(*t, "Send aborted, press any key to continue..."));
}

// Esc in the form keeps the record without a mail directory: check names such users with a
// fix that works, and a send to everybody skips them meanwhile.
TEST(NewUserMailDir, AUserLeftWithoutOneIsListedByCheckWithItsFix) {
  PostOffice po;
  po.write_table({{"BOB", po.make_maildir("mail/bob", 0777)}});
  auto t = start_at_menu(po, "bob");
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("eve\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("*\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("hello");
  t->key("F10");
  ASSERT_TRUE(shows(*t, "No mail directory, nothing sent to: EVE.")) << t->screen();
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));

  auto check = [&] {
    std::string cmd =
        std::string(TAVIMO_ADMIN_BINARY) + " --dir " + po.dir() + " check 2>/dev/null";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    for (size_t n; p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (p != nullptr) ::pclose(p);  // the folders' rights here are not this test's
    return out;
  };
  const std::string fix =
      "tavimo-admin --dir " + po.dir() + " modify EVE --maildir " + po.path("mail/eve");
  const std::string said = check();
  EXPECT_NE(said.find("EVE has no mail directory: mail and files sent to EVE are not "
                      "delivered; give one with " +
                      fix + ", or remove the user\n"),
            std::string::npos)
      << said;
  const std::string run =
      std::string(TAVIMO_ADMIN_BINARY) + fix.substr(fix.find(' ')) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(po.path("mail/eve")) ||
              std::filesystem::is_directory(po.path("MAIL/EVE")));
  EXPECT_EQ(check().find("no mail directory"), std::string::npos);
}

}  // namespace
}  // namespace tavimo::test
