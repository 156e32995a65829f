// Who wrote a message, and who may change it: a file that another account wrote straight into
// a mail directory shows its writer on the From line when the writer could not send as the
// line says, and a message the recipient took in belongs to the recipient alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/accounts_fixture.hh"
#include "e2e/maint_support.hh"
#include "e2e/office_accounts_test.hh"

namespace tavimo::test {
namespace {

class TrustTest : public OfficeAccountsTest {
 protected:
  TrustTest() : OfficeAccountsTest({"tvalice", "tvbob", "tvcarol", "tvdave"}) {}

  const TestAccount& dave() { return o.account(3); }
  // A file written into a mail directory by the account `uid` (root writes it and gives it
  // away, so that accounts without a name can write too).
  void drop(int uid, const std::string& path, const std::string& text) {
    PostOffice::write_file(path, text);
    ASSERT_EQ(::chown(path.c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(-1)), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  }

  // The post office names tvdave as its delivery agent's account.
  void dave_delivers() {
    const std::string conf = o.po().path("tavimo.conf");
    PostOffice::write_file(conf, "deliver-account tvdave\n");
    ::chmod(conf.c_str(), 0644);
  }
};

struct FileState {
  uid_t uid = 0;
  mode_t mode = 0;
  ino_t ino = 0;
  timespec mtime{};
  bool extended_acl = false;
};

FileState state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  char buf[256];
  const ssize_t n = ::lgetxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
  // Version word and the three entries of a plain mode: 4 + 3 * 8 bytes.
  return {st.st_uid, st.st_mode & 07777, st.st_ino, st.st_mtim, n > 28};
}

// Whether `who` can open the file to change it.
bool can_write(const TestAccount& who, const std::string& path) {
  return as_account(who, [&] {
           int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK);
           if (fd < 0) return 1;
           ::close(fd);
           return 0;
         }) == 0;
}

TEST_F(TrustTest, TheFromLineTellsWhoWroteAMessageItsWriterCouldNotSend) {
  dave_delivers();
  struct Case {
    const char* what;
    int writer;
    std::string from;   // the message's first line
    std::string shown;  // as the reader shows it
  };
  const std::string bob_from = "From: " + bob().mailid() + " ";
  const Case cases[] = {
      {"the sender's own account", bob().uid, bob_from, bob_from},
      {"another account", carol().uid, bob_from, bob_from + " (written by tvcarol)"},
      {"another account, an address from outside", carol().uid, "From: eve@example.org",
       "From: eve@example.org  (written by tvcarol)"},
      {"another account, in other case and blanks", carol().uid, "from:   tvbob",
       "from:   tvbob  (written by tvcarol)"},
      {"an account without a name", 54321, bob_from, bob_from + " (written by uid 54321)"},
      {"the writer's own name", carol().uid, "From: TVCAROL ", "From: TVCAROL "},
      {"root", 0, bob_from, bob_from},
      {"the delivery agent, a user of the office", dave().uid, bob_from, bob_from},
      {"the delivery agent, an address from outside", dave().uid, "From: eve@example.org",
       "From: eve@example.org"},
      {"no From line", carol().uid, "Hello from somebody", "Hello from somebody"},
  };
  int n = 0;
  for (const Case& c : cases) {
    char name[16];
    std::snprintf(name, sizeof name, "A01%05d.NEW", ++n);
    drop(c.writer, in(alice(), name),
         c.from + "\r\nTo:   TVALICE\r\n\r\nmessage " + std::to_string(n) + "\r\n\x1a");
  }
  auto t = start(alice(), true);
  t->send("r");
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each message is flushed to disk as it is taken in, which a busy disk can make slow.
    ASSERT_TRUE(shows(*t, "message " + std::to_string(++n) + " ", 5, 20000));
    EXPECT_EQ(cells(*t, 2, 2, 76), c.shown + std::string(76 - c.shown.size(), ' '));
    ASSERT_TRUE(shows(*t, "Press Enter or F10 to continue", 24));
    t->key("Enter");
    ASSERT_TRUE(shows(*t, "Press Enter to delete or type a filename to save ..", 24));
    t->key("Enter");
  }
  ASSERT_TRUE(shows(*t, "No unread mail, press any key to return ... ", -1, 20000));
  t->send(" ");
  quit(t);
}

TEST_F(TrustTest, TheBrowserAndThePrintedCopyTellTheWriterAndTakingItInKeepsTheNote) {
  const std::string out_dir = o.po().path("out");
  ::mkdir(out_dir.c_str(), 0777);
  ::chmod(out_dir.c_str(), 0777);
  const std::string printed = out_dir + "/printer.out";
  const std::string msg = in(alice(), "A0100001.NEW");
  drop(carol().uid, msg, "From: TVBOB \r\nTo:   TVALICE\r\n\r\npay carol\r\n\x1a");
  RunOptions extra;
  extra.env["TAVIMO_PRINTER"] = printed;
  auto t = start(alice(), true, extra);
  t->send("v");
  ASSERT_TRUE(shows(*t, "A0100001.NEW", -1));
  t->send("p");
  ASSERT_TRUE(shows(*t, "Really print A0100001.NEW ? (Y/N)", 24));
  t->send("y");
  ASSERT_TRUE(shows(*t, "Arrow keys move, Enter = Read", 24));
  EXPECT_NE(PostOffice::read_file(printed).find("\r\nFrom: TVBOB  (written by tvcarol)\r\nTo:"),
            std::string::npos)
      << PostOffice::read_file(printed);
  // Printing does not take the message in.
  EXPECT_EQ(state_of(msg).uid, static_cast<uid_t>(carol().uid));

  const std::string noted = "From: TVBOB  (written by tvcarol)";
  for (int visit = 0; visit < 2; ++visit) {
    SCOPED_TRACE(visit == 0 ? "as carol wrote it" : "once taken in");
    t->key("Enter");
    // Row 24 is drawn last: the whole view is there.
    ASSERT_TRUE(shows(*t, "Press F1 for help, Enter to exit", 24, 20000));
    ASSERT_TRUE(shows(*t, "pay carol", 5));
    EXPECT_EQ(cells(*t, 2, 2, 40), noted + std::string(40 - noted.size(), ' '));
    t->key("Enter");
    ASSERT_TRUE(shows(*t, "Arrow keys move, Enter = Read", 24));
  }
  t->key("Esc");
  quit(t);
  // Alice's own file now, the note written into it.
  EXPECT_EQ(state_of(msg).uid, static_cast<uid_t>(alice().uid));
  EXPECT_EQ(PostOffice::read_file(msg), noted + "\r\nTo:   TVALICE\r\n\r\npay carol\r\n\x1a");
}

TEST_F(TrustTest, AMessageTakenInIsTheRecipientsAloneWithItsNameTimeAndText) {
  enum class How { kRead, kSave, kBrowse, kRename };
  struct Case {
    const char* what;
    How how;
    const char* name;  // as written
    const char* kept;  // as it is afterwards
  };
  const Case cases[] = {
      {"read in the new-mail reader", How::kRead, "A0100001.NEW", "A0100001.NEW"},
      {"a long one saved from the reader", How::kSave, "A0100001.NEW", "KEPT.TXT"},
      {"read in the browser", How::kBrowse, "PLAN.TXT", "PLAN.TXT"},
      {"renamed in the browser", How::kRename, "PLAN.TXT", "RENAMED.TXT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string msg = in(alice(), c.name);
    // Too long to show when saved, so that saving alone takes it in.
    const std::string body = c.how == How::kSave ? std::string(40000, 'x') : "the plan";
    const std::string text = "From: TVBOB \r\n\r\n" + body + "\r\n\x1a";
    drop(bob().uid, msg, text);
    const timespec old_time[2] = {{1700000000, 0}, {1700000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, msg.c_str(), old_time, AT_SYMLINK_NOFOLLOW), 0);
    const ino_t written = state_of(msg).ino;

    // Bob keeps the file open to change it later.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(bob().gid)) != 0 ||
          setuid(static_cast<uid_t>(bob().uid)) != 0)
        _exit(126);
      int fd = ::open(msg.c_str(), O_WRONLY);
      char c;
      if (::read(go[0], &c, 1) != 1 || fd < 0) _exit(1);
      _exit(::pwrite(fd, "TAMPERED", 8, 0) == 8 ? 0 : 1);
    }

    auto t = start(alice(), c.how == How::kRead || c.how == How::kSave);
    switch (c.how) {
      case How::kRead:
        t->send("r");
        ASSERT_TRUE(shows(*t, "the plan", 4, 20000));
        t->key("Esc");
        break;
      case How::kSave:
        t->send("r");
        ASSERT_TRUE(shows(*t, "This message is too long to display", 12));
        ASSERT_TRUE(shows(*t, "Press Enter to delete or type a filename to save ..", 24));
        t->send("kept.txt\r");
        ASSERT_TRUE(shows(*t, "No unread mail, press any key to return ... ", -1, 20000));
        t->send(" ");
        break;
      case How::kBrowse:
      case How::kRename:
        t->send("v");
        ASSERT_TRUE(shows(*t, c.name, -1));
        if (c.how == How::kBrowse) {
          t->key("Enter");
          ASSERT_TRUE(shows(*t, "the plan", 4, 20000));
          t->key("Enter");
        } else {
          t->send("r");
          ASSERT_TRUE(shows(*t, std::string("type a new name for ") + c.name, 24));
          t->send("renamed.txt\r");
        }
        ASSERT_TRUE(shows(*t, c.kept, -1, 20000));
        t->key("Esc");
        break;
    }
    quit(t);

    ASSERT_EQ(::write(go[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ::close(go[0]);
    ::close(go[1]);

    const std::string kept = in(alice(), c.kept);
    const FileState after = state_of(kept);
    EXPECT_EQ(after.uid, static_cast<uid_t>(alice().uid));
    EXPECT_EQ(after.mode, 0600u);
    EXPECT_FALSE(after.extended_acl);
    EXPECT_NE(after.ino, written);
    EXPECT_EQ(after.mtime.tv_sec, old_time[1].tv_sec);
    EXPECT_EQ(after.mtime.tv_nsec, old_time[1].tv_nsec);
    // What bob wrote through the descriptor he kept went nowhere; he can open it no more.
    EXPECT_EQ(PostOffice::read_file(kept), text);
    EXPECT_FALSE(can_write(bob(), kept));
    auto names = o.files_in(alice());
    EXPECT_EQ(names, std::vector<std::string>{c.kept}) << "no hidden copy is left";
    ::unlink(kept.c_str());
  }
}

TEST_F(TrustTest, AMessageThatCannotBeMadeAnewStaysAsItWas) {
  const std::string msg = in(alice(), "A0100001.NEW");
  const std::string text = "From: TVBOB \r\n\r\nthe plan\r\n\x1a";
  drop(bob().uid, msg, text);
  const ino_t written = state_of(msg).ino;
  // A mail directory its owner may read but no longer write (a medium mounted read-only).
  ASSERT_EQ(::chmod(o.maildir(alice()).c_str(), 01555), 0);
  auto t = start(alice(), true);
  t->send("r");
  ASSERT_TRUE(shows(*t, "the plan", 4, 20000));
  EXPECT_EQ(cells(*t, 2, 2, 13), "From: TVBOB  ");
  t->key("Esc");
  quit(t);
  ::chmod(o.maildir(alice()).c_str(), 01733);
  const FileState after = state_of(msg);
  EXPECT_EQ(after.uid, static_cast<uid_t>(bob().uid));
  EXPECT_EQ(after.ino, written);
  EXPECT_EQ(PostOffice::read_file(msg), text);
}

}  // namespace
}  // namespace tavimo::test
