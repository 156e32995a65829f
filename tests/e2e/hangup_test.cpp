// A terminal that hangs up in the middle of composing, reading or a form: the program ends
// by itself without a crash, and leaves no message, record or settings file half-written.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/table/table_check.hh"

namespace tavimo::test {
namespace {

// Ended of its own accord within a few seconds, by an exit or the hang-up signal, and not by
// a crash or a sanitizer's abort.
::testing::AssertionResult ended_cleanly(VTerm& t) {
  int status = t.wait_exit(8000);
  if (status == -1) return ::testing::AssertionFailure() << "still running after the hang-up";
  if (status >= 128 && status != 128 + SIGHUP)
    return ::testing::AssertionFailure() << "ended by signal " << status - 128;
  if (status != 0 && status != 1 && status != 128 + SIGHUP)
    return ::testing::AssertionFailure() << "exit status " << status;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

void expect_sound_table(const PostOffice& po) {
  StopGapErrors stop;
  ErrorHandler* errors = &stop;
  Files files(Env::posix(), errors);
  EXPECT_EQ(check_table(files, po.path("MAILDATA.DBF"), po.path("MAILUSER.NTX")),
            std::vector<std::string>{});
}

TEST(HangUp, WhileComposing) {
  PostOffice po;
  std::string alice = po.make_maildir("alice"), bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", alice}, {"BOB", bob}});
  auto t = start_at_menu(po, "alice");
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("bob\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("Half a message that is never sent");
  t->settle();
  t->hangup();
  EXPECT_TRUE(ended_cleanly(*t));
  EXPECT_EQ(names_in(bob), std::vector<std::string>{});
  expect_sound_table(po);
}

TEST(HangUp, WhileReading) {
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"BOB", bob}});
  std::string text = "First line of the message\r\n" + std::string(3000, 'x') + "\r\n\x1a";
  PostOffice::write_file(bob + "/A0100001.NEW", text);
  VTerm t(TAVIMO_BINARY, po.options("bob", {"check"}));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N)"));
  t.send("y");
  ASSERT_TRUE(shows(t, "First line of the message"));
  t.settle();
  t.hangup();
  EXPECT_TRUE(ended_cleanly(t));
  // The message is still there, whole, under its name.
  EXPECT_EQ(names_in(bob), std::vector<std::string>{"A0100001.NEW"});
  EXPECT_EQ(PostOffice::read_file(bob + "/A0100001.NEW"), text);
}

TEST(HangUp, WhileInTheUserForm) {
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"ALICE", ""}, {"BOB", bob}});
  auto t = start_at_menu(po, "bob");
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("eve\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  for (int i = 0; i < 3; ++i) t->key("Enter");
  t->send("Half a full na");
  t->settle();
  t->hangup();
  EXPECT_TRUE(ended_cleanly(*t));
  expect_sound_table(po);
  // The record keeps its name, as after Esc; the unsaved field is not written.
  auto users = stored_users(po);
  const StoredUser* eve = active_user(users, "EVE");
  ASSERT_NE(eve, nullptr);
  EXPECT_EQ(trim_blanks(eve->f.at("FULLNAME")), "");
}

TEST(HangUp, WhileInTheSettingsForm) {
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"BOB", bob}});
  auto t = start_at_menu(po, "bob");
  t->send("XS");
  ASSERT_TRUE(shows(*t, "Printer Codes", 8));
  t->send("abc");
  t->settle();
  t->hangup();
  EXPECT_TRUE(ended_cleanly(*t));
  // Either no settings file or a whole one; never a temporary file beside it.
  for (const std::string& n : names_in(po.dir()))
    EXPECT_TRUE(n[0] != '.') << "temporary file " << n << " left";
}

}  // namespace
}  // namespace tavimo::test
