// Private mail under several accounts at once: the post office is set up with tavimo-admin as
// the guide says, and each program runs under its user's own unprivileged account while
// another user of the office tries to read, freeze, redirect or destroy the mail.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"
#include "e2e/office_accounts_test.hh"

namespace tavimo::test {
namespace {

// Runs the mail program under real, separate accounts and has a second account meddle with the
// mailbox between two of its steps. A test plants files with drop, starts the program in a virtual
// terminal, drives it by keys and waits for its screen texts, then inspects the mail directories.
// The waits keep the order: the meddling happens after an entry is listed and before the key that
// acts on it. The identity test at the end builds its own office instead of using the fixture.
class RightsTest : public OfficeAccountsTest {
 protected:
  // `who` writes a file straight into a mail directory, as any user of the office may.
  void drop(const TestAccount& who, const std::string& path, const std::string& text) {
    // The callback reports through its return value, 0 for success. The helper returns void
    // because ASSERT macros need that; a failure leaves the helper, not the calling test.
    ASSERT_EQ(as_account(who,
                         [&] {
                           // O_EXCL makes the open fail if the name already exists, so a drop
                           // can't quietly reuse another user's file.
                           int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                           if (fd < 0) return 1;
                           bool ok = ::write(fd, text.data(), text.size()) ==
                                     static_cast<ssize_t>(text.size());
                           ::close(fd);
                           return ok ? 0 : 1;
                         }),
              0)
        << path;
  }

  ::testing::AssertionResult browsing(VTerm& t) {
    t.send("v");
    return shows(t, "Arrow keys move, Enter = Read", 24);
  }
};

TEST_F(RightsTest, OnlyTheOwnerReadsWhatOthersDeliverWhateverTheirUmask) {
  // Created before the umask is changed, so its mode comes from the usual mask.
  const std::string report = in(alice(), "REPORT.TXT");
  drop(alice(), report, "quarterly figures\r\n");
  // The program inherits this mask when it starts, so with 0 nothing but the modes it asks for
  // itself protects its files. The old mask is put back right after the start.
  const mode_t old_umask = ::umask(0);
  auto t = start(alice());
  ::umask(old_umask);
  t->send("s");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send(bob().name + "\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("the secret plan");
  t->key("F10");
  ASSERT_TRUE(shows(*t, "Press any key to continue..."));
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  t->send("t");
  ASSERT_TRUE(shows(*t, "Enter the user's mail name ...", 24));
  t->send(bob().name + "\r");
  ASSERT_TRUE(shows(*t, "Type the filename to send ..", 24));
  t->send("report.txt\r");
  ASSERT_TRUE(shows(*t, "File transfer complete.  Delete the original? (Y/N) "));
  t->send("n");
  quit(t);

  auto names = o.files_in(bob());
  // One file is the message and the other the transferred report, so both ways of delivery are
  // checked.
  ASSERT_EQ(names.size(), 2u);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    const std::string path = in(bob(), n);
    struct stat st;
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // 07 selects the bits for other users: a mode of 0640 gives 0 and passes, 0644 gives 4 and
    // fails.
    EXPECT_EQ(st.st_mode & 07, 0u);
    EXPECT_TRUE(can_read(bob(), path));
    // The third user knows the name (they are predictable) and still reads nothing.
    EXPECT_FALSE(can_read(carol(), path));
  }
  // The callback gives 0 when the directory opens, so any other result means that carol can't even
  // list it.
  EXPECT_NE(as_account(carol(), [&] { return ::opendir(o.maildir(bob()).c_str()) ? 0 : 1; }), 0);
}

TEST_F(RightsTest, AFifoPlantedInPlaceOfAListedEntryFreezesNothing) {
  const std::string msg = in(bob(), "A0100001.NEW");
  drop(alice(), msg, "From: TVALICE\r\n\r\nhello\r\n\x1a");
  RunOptions extra;
  extra.env["TAVIMO_PRINTER"] = o.po().path("printer.out");
  auto t = start(bob(), true, extra);
  ASSERT_TRUE(browsing(*t));
  ASSERT_TRUE(shows(*t, "A0100001.NEW", -1));
  // The sender may take back the file it wrote, and put a FIFO there instead.
  ASSERT_EQ(
      as_account(
          alice(),
          [&] { return ::unlink(msg.c_str()) == 0 && ::mkfifo(msg.c_str(), 0666) == 0 ? 0 : 1; }),
      0);
  // Opening a FIFO for reading normally blocks until a writer appears. Seeing this text both for
  // Enter and for print shows that neither waited on it.
  const std::string changed = "A0100001.NEW has changed since it was listed";
  t->key("Enter");
  ASSERT_TRUE(shows(*t, changed, 24));
  t->send(" ");
  ASSERT_TRUE(shows(*t, "Arrow keys move, Enter = Read", 24));
  t->send("p");
  ASSERT_TRUE(shows(*t, "Really print A0100001.NEW ? (Y/N)", 24));
  t->send("y");
  ASSERT_TRUE(shows(*t, changed, 24));
  t->send(" ");
  ASSERT_TRUE(shows(*t, "Arrow keys move, Enter = Read", 24));
  t->key("Esc");
  quit(t);
}

TEST_F(RightsTest, DeleteNeverTakesACaseTwinOfTheListedEntry) {
  // The two names differ only in case. Once alice's is gone, a lookup that ignores case would find
  // bob's file in its place.
  drop(bob(), in(bob(), "PAYROLL.TXT"), "bob's own payroll\r\n");
  drop(alice(), in(bob(), "payroll.txt"), "a note from alice\r\n");
  auto t = start(bob());
  ASSERT_TRUE(browsing(*t));
  ASSERT_TRUE(shows(*t, "payroll.txt", -1));
  t->key("Down");  // PAYROLL.TXT sorts first
  t->settle();
  // Done after the listing and before the delete, so the program still holds an entry whose file
  // no longer exists.
  ASSERT_EQ(as_account(alice(), [&] { return ::unlink(in(bob(), "payroll.txt").c_str()); }), 0);
  t->send("d");
  ASSERT_TRUE(shows(*t, "Really delete payroll.txt ? (Y/N)", 24));
  t->send("y");
  // No particular text is expected after the answer; what counts is the file that is left once the
  // program has ended.
  t->settle(300);
  t->key("Esc");
  quit(t);
  EXPECT_TRUE(PostOffice::exists(in(bob(), "PAYROLL.TXT")));
}

TEST_F(RightsTest, SavingNeverFollowsALinkAnotherUserPlanted) {
  struct Case {
    const char* name;
    bool reader;  // the new-mail reader's save, or the browser's rename
    const char* failed;
  };
  for (const Case& c : {Case{"browser rename", false, "Rename failed, try a different filename"},
                        Case{"reader save", true, "Rename failed, try a new filename .."}}) {
    SCOPED_TRACE(c.name);
    // The reader case needs a .NEW name to be offered as new mail, while the browser case uses an
    // ordinary file.
    const std::string msg = in(bob(), c.reader ? "A0100001.NEW" : "NOTE.TXT");
    drop(alice(), msg, "From: TVALICE\r\n\r\nfor bob\r\n\x1a");
    const std::string link = in(bob(), "ARCHIVE");
    // The link leads from bob's directory into carol's own, so a save that followed it would hand
    // her bob's mail.
    ASSERT_EQ(
        as_account(carol(), [&] { return ::symlink(o.maildir(carol()).c_str(), link.c_str()); }),
        0);
    auto t = start(bob(), c.reader);
    if (c.reader) {
      t->send("r");
      ASSERT_TRUE(shows(*t, "Press Enter or F10 to continue", 24));
      t->key("Enter");
      ASSERT_TRUE(shows(*t, "Press Enter to delete or type a filename to save ..", 24));
    } else {
      ASSERT_TRUE(browsing(*t));
      t->send("r");
      ASSERT_TRUE(shows(*t, "type a new name for NOTE.TXT..", 24));
    }
    // The typed path uses a backslash and lower case, yet it is meant to reach the planted
    // ARCHIVE.
    t->send("archive\\kept.txt\r");
    EXPECT_TRUE(shows(*t, c.failed, 24));
    t->key("Esc");
    t->settle();
    if (c.reader) {
      ASSERT_TRUE(at_menu(*t));
    } else {
      ASSERT_TRUE(at_menu(*t));
    }
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0);
    // A refused save must leave the message where it was as well as keep it out of carol's
    // directory.
    EXPECT_TRUE(PostOffice::exists(msg));
    EXPECT_TRUE(o.files_in(carol()).empty());
    ::unlink(link.c_str());
    ::unlink(msg.c_str());
  }
}

TEST(Identity, AMailNameWithoutARecordStartsOnlyAsTheAccountsOwnName) {
  RightsOffice o;
  std::string why;
  // Only these two accounts are set up in the office; tvdave is fetched separately and so has no
  // record. Without the accounts the test is skipped, not failed.
  if (!o.set_up(&why, {"tvbob", "tvcarol"})) GTEST_SKIP() << why;
  TestAccount dave;
  if (!test_account("tvdave", &dave, &why)) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const TestAccount* who;
    std::string mailid;
    const char* refusal;  // null: the session starts
  };
  const Case cases[] = {
      {"an invented name", &o.account(1), "NOSUCH", "is not in the user table"},
      {"another user's name", &o.account(1), "TVBOB", "may not read the mail directory"},
      {"a newcomer's own name", &dave, "TVDAVE", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The options carry the mail name, while uid and gid set the account the program really runs
    // under. The cases depend on the two being chosen independently.
    RunOptions opts = o.po().options(c.mailid);
    opts.uid = c.who->uid;
    opts.gid = c.who->gid;
    VTerm t(TAVIMO_BINARY, opts);
    if (c.refusal != nullptr) {
      EXPECT_TRUE(shows(t, c.refusal));
      EXPECT_EQ(t.wait_exit(), 1);
      EXPECT_FALSE(shows(t, kMenuQuit, -1, 200));
    } else {
      ASSERT_TRUE(shows(t, kMenuQuit, 21, 10000));
      t.send("q");
      EXPECT_EQ(t.wait_exit(), 0);
    }
  }
}

}  // namespace
}  // namespace tavimo::test
