// A terminal that hangs up in the middle of composing, reading or a form: the program ends
// by itself without a crash, and leaves no message, record or settings file half-written.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/table/table_check.hh"

namespace tavimo::test {
namespace {

// Ended of its own accord within a few seconds, by an exit or the hang-up signal, and not by
// a crash or a sanitizer's abort.
::testing::AssertionResult ended_cleanly(VTerm& t) {
  // Both ways of ending come back in one number: -1 if the process is still there after 8 seconds,
  // 128 plus the signal number if a signal killed it, otherwise its own exit status. The -1 is
  // dealt with first, as it is no ending at all.
  int status = t.wait_exit(8000);
  if (status == -1) return ::testing::AssertionFailure() << "still running after the hang-up";
  // SIGHUP is 1, so 129 passes as a natural end for a program whose terminal went away; a
  // segmentation fault (11) gives 139 and fails here.
  if (status >= 128 && status != 128 + SIGHUP)
    return ::testing::AssertionFailure() << "ended by signal " << status - 128;
  // An exit of 0 or 1 counts as orderly; another plain status, say 2, fails.
  if (status != 0 && status != 1 && status != 128 + SIGHUP)
    return ::testing::AssertionFailure() << "exit status " << status;
  return ::testing::AssertionSuccess();
}

std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.push_back(e.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted before callers compare
  // them with an expected list.
  std::sort(out.begin(), out.end());
  return out;
}

// Checks the user table together with its index. The checker returns its complaints as strings, so
// an empty list means sound, and a failure prints what it found. The error handler is declared
// before the Files object that is given it, and so outlives it.
void expect_sound_table(const PostOffice& po) {
  StopGapErrors stop;
  ErrorHandler* errors = &stop;
  Files files(Env::posix(), errors);
  EXPECT_EQ(check_table(files, po.path("MAILDATA.DBF"), po.path("MAILUSER.NTX")),
            std::vector<std::string>{});
}

TEST(HangUp, WhileComposingTheTextIsAppendedToDeadLetter) {
  PostOffice po;
  std::string alice = po.make_maildir("alice"), bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", alice}, {"BOB", bob}});
  const std::string home = po.make_maildir("home");
  const std::string dead = home + "/dead.letter";
  enum class End { kHangUp, kEndOfInput, kSignal };
  struct Case {
    const char* what;
    End end;
  };
  const Case cases[] = {{"a hang-up", End::kHangUp},
                        {"the end of input", End::kEndOfInput},
                        {"a terminating signal", End::kSignal}};
  int n = 0;
  // The whole of dead.letter as the previous round left it; empty at first, so the prefix
  // comparison holds trivially in round one.
  std::string kept;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string body = "Half a message that is never sent, number " + std::to_string(++n);
    RunOptions o;
    o.env["HOME"] = home;
    if (c.end == End::kEndOfInput) {
      const std::string keys = po.path("keys");
      // The keys come from a file instead of the terminal: S starts a message, bob and Return
      // answer the recipient prompt, and the rest is typed into the editor. The file then runs out
      // with the message unsent, which is the end of input under test.
      PostOffice::write_file(keys, "Sbob\r" + body);
      RunOptions run = po.options("alice");
      run.env["HOME"] = home;
      run.input = keys;
      VTerm t(TAVIMO_BINARY, run);
      EXPECT_EQ(t.wait_exit(20000), 1);
    } else {
      auto t = start_at_menu(po, "alice", o);
      t->send("S");
      ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
      t->send("bob\r");
      ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
      t->send(body);
      // The session is ended only once the text shows on row 6, so the editor is known to hold all
      // of it.
      ASSERT_TRUE(t->wait_for(body, 6));
      if (c.end == End::kHangUp) {
        t->hangup();
        EXPECT_TRUE(ended_cleanly(*t));
      } else {
        ::kill(t->pid(), SIGTERM);
        EXPECT_EQ(t->wait_exit(20000), 128 + SIGTERM);  // dead.letter is flushed first
        // The path runs on past the row.
        EXPECT_TRUE(t->wait_for("tavimo: the message being written was kept in /"));
      }
    }
    // A message cut off in this way must not reach the recipient, not even in part.
    EXPECT_EQ(names_in(bob), std::vector<std::string>{});
    // Appended: what earlier sessions kept stays in front.
    const std::string now = PostOffice::read_file(dead);
    // Fatal on a mismatch, because the substr that follows throws if the file has become shorter
    // than what was kept.
    ASSERT_EQ(now.compare(0, kept.size(), kept), 0);
    const std::string added = now.substr(kept.size());
    // rfind with position 0 can match only at the very start, so this checks that the new entry
    // opens with its header lines.
    EXPECT_EQ(added.rfind("From: ALICE \nTo:   BOB\nDate: ", 0), 0u) << added;
    EXPECT_NE(added.find("\n\n" + body + "\n\n"), std::string::npos) << added;
    // The entry closes with the body, its line end and one blank line; the two newlines are the 2
    // in the offset.
    EXPECT_EQ(added.substr(added.size() - body.size() - 2), body + "\n\n");
    // Line ends are bare newlines here, unlike the CR LF pairs in the mail files.
    EXPECT_EQ(added.find('\r'), std::string::npos);
    struct stat st {};
    // lstat, so that a symbolic link would be seen as itself and not as its target. The mode must
    // be exactly 0600: unsent mail is for its writer alone.
    ASSERT_EQ(::lstat(dead.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    kept = now;
  }
  expect_sound_table(po);
}

// Carol puts a symbolic link named dead.letter into the folder bob uses as home, pointing at her
// own file. When bob's session is terminated the text must be given up rather than written through
// the link. It needs real accounts and is skipped where they cannot be had.
TEST(HangUp, DeadLetterNeverFollowsALinkAnotherAccountPlanted) {
  RightsOffice o;
  std::string why;
  if (!o.set_up(&why, {"tvbob", "tvcarol"})) GTEST_SKIP() << why;
  const TestAccount& bob = o.account(0);
  const TestAccount& carol = o.account(1);
  // A home folder that others may write into, as a shared one may be.
  const std::string home = o.po().make_maildir("shared", 01777);
  // Carol owns the target, but mode 0666 lets bob write to it, so the file's own permissions would
  // not stop a write through the link.
  const std::string target = o.po().path("carols-file");
  PostOffice::write_file(target, "carol's own\n");
  ASSERT_EQ(::chown(target.c_str(), static_cast<uid_t>(carol.uid), static_cast<gid_t>(carol.gid)),
            0);
  ::chmod(target.c_str(), 0666);
  const std::string dead = home + "/dead.letter";
  // Created under carol's identity, so the link belongs to an account other than the one running
  // the program.
  ASSERT_EQ(as_account(carol, [&] { return ::symlink(target.c_str(), dead.c_str()); }), 0);
  RunOptions opts = o.options(bob);
  opts.env["HOME"] = home;
  auto t = start_at_menu(o.po(), bob.mailid(), opts);
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("tvcarol\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("words for nobody else");
  ASSERT_TRUE(t->wait_for("words for nobody else", 6));
  ::kill(t->pid(), SIGTERM);
  EXPECT_EQ(t->wait_exit(20000), 128 + SIGTERM);  // dead.letter is flushed first
  EXPECT_TRUE(t->wait_for("tavimo: the message being written could not be kept in /"));
  EXPECT_EQ(PostOffice::read_file(target), "carol's own\n");
  struct stat st {};
  // The link must also still be there: replacing it with a regular file would leave the target
  // intact but fail here.
  ASSERT_EQ(::lstat(dead.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(HangUp, WhileReading) {
  PostOffice po;
  std::string bob = po.make_maildir("bob");
  po.write_table({{"BOB", bob}});
  // The second line is 3000 characters, far wider than the screen, and the closing 0x1A is the DOS
  // end-of-file mark. Both must survive, as the file is compared byte for byte at the end.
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
  // EVE is not in the table yet, so this creates a record and then opens the form on it.
  t->send("XE");
  ASSERT_TRUE(t->wait_for("Enter the user's name (>1 char) ...", 24));
  t->send("eve\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  // Three Enters step over the first three fields to the full name, where the text is left half
  // typed.
  for (int i = 0; i < 3; ++i) t->key("Enter");
  t->send("Half a full na");
  t->settle();
  t->hangup();
  EXPECT_TRUE(ended_cleanly(*t));
  expect_sound_table(po);
  // The record keeps its name, as after Esc; the unsaved field is not written.
  auto users = stored_users(po);
  const StoredUser* eve = active_user(users, "EVE");
  // Fatal, since the next line dereferences the record.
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
  // Typed into the first field and never saved, so the hang-up finds a changed form.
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
