// Start-up, check mode, access mode and the main menu, driven through a real terminal.
#include <gtest/gtest.h>
#include <unistd.h>
#include "runtime/table/table_workspace.hh"

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

// Runs the real program in a terminal emulator and checks screen positions, exit statuses and
// files. An Office supplies the users, their mail directories and the index; the menu tests then
// pass the title screen through reach_menu, while the check-mode and failure tests wait for a
// question, a message or the end of the process. Text is first waited for and the screen left to
// settle, because row, color and the cursor calls read it as it stands. The index of an entry in
// menu_rows is also the number of Down presses that leads to it from a fresh menu.
constexpr const char* kTitle = "Tavimo V2.4d";
constexpr const char* kNoMailId = "No user mail name available, set MAILID in DOS environment.";
constexpr const char* kQuestion = "You have electronic mail, do you want to read it? (Y/N) ";

// Rows and columns count from 0. The message is what row 24 shows while the item is selected.
struct MenuRow {
  int row, col;
  const char* text;
  const char* message;
};

// Kept in the order in which Down visits the items, starting with the title item a fresh menu
// selects. The lettered texts are padded to 17 characters, and the layout test compares those
// blanks as well. The list is built once, so references to its entries stay valid.
const std::vector<MenuRow>& menu_rows() {
  static const std::vector<MenuRow> rows = {
      {6, 33, "(Tavimo)", "Type the first letter of your choice or use the arrow keys to select."},
      {9, 32, "R)ead new mail   ", "Press the `Enter' key to read any new mail."},
      {11, 32, "S)end a message  ", "Press the `Enter' key to send a message to another user."},
      {13, 32, "T)ransfer a file ", "Press the `Enter' key to transfer a file to another user."},
      {15, 32, "V)iew old mail   ", "Press the `Enter' key to read all your mail, old and new."},
      {17, 32, "U)ser information", "Press the `Enter' key for to list users available by mail."},
      {19, 32, "X)tra features   ", "Press `Enter' for other miscellaneous functions."},
      {21, 32, "Q)uit the program", "Press the `Enter' key to leave this program"},
  };
  return rows;
}

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  // A blank string has to leave here, since substr throws when it starts at npos.
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

bool blank(const std::string& s) {
  return trim(s).empty();
}

// Row 24 shows `message`, centred.
::testing::AssertionResult centred_message(VTerm& t, const std::string& message) {
  if (!t.wait_for(message, 24, 3000)) {
    return ::testing::AssertionFailure() << "row 24 does not show \"" << message << "\":\n"
                                         << t.screen();
  }
  std::string row = t.row(24);
  // The message must be alone on the row, so the remains of a longer earlier message fail the
  // check.
  if (trim(row) != message) return ::testing::AssertionFailure() << "row 24: " << row;
  int lead = static_cast<int>(row.find_first_not_of(' '));
  int want = (80 - static_cast<int>(message.size())) / 2;
  // One column either way is allowed because an odd length has no exact centre: the 43 characters
  // of the Quit message give (80 - 43) / 2 = 18, so 17 to 19 pass.
  if (lead < want - 1 || lead > want + 1) {
    return ::testing::AssertionFailure() << "message starts at column " << lead;
  }
  return ::testing::AssertionSuccess();
}

// A post office with BOB (an empty mail directory) and, unless told, its index.
struct Office {
  PostOffice po;
  std::string bobdir;
  // Mode 0700 shuts other accounts out of BOB's directory. A test that runs as nobody and has to
  // get past the start-up passes 0755.
  explicit Office(bool with_index = true, unsigned dir_mode = 0700) {
    bobdir = po.make_maildir("bob", dir_mode);
    // BOBBY shares its first letters with BOB, so a lookup content with a partial match could take
    // the wrong record. CAROL has no mail directory.
    po.write_table({{"BOBBY", po.make_maildir("bobby")}, {"BOB", bobdir}, {"CAROL", ""}},
                   with_index);
  }
};

// Runs until the main menu is up.
void reach_menu(VTerm& t) {
  // Title and menu both use row 6, so they are awaited in turn. The longer second wait covers the
  // two seconds the title stays up. A failed ASSERT leaves only this function, and the calling
  // test goes on.
  ASSERT_TRUE(shows(t, kTitle, 6));
  t.settle();
  ASSERT_TRUE(shows(t, "(Tavimo)", 6, 6000));
  t.settle();
}

// Runs the program through /bin/sh, which first writes a mark on row 0: a run that takes the
// screen over clears it (or switches to the other screen and back).
VTerm marked_run(const PostOffice& po, const std::string& mailid,
                 const std::vector<std::string>& args) {
  RunOptions o = po.options(mailid);
  // With sh -c, the word after the script becomes $0 and the rest become "$@". The exec then
  // replaces the shell, so the exit status is the program's own.
  o.args = {"-c", "printf 'MARK\\n'; exec \"$0\" \"$@\"", TAVIMO_BINARY};
  for (const auto& a : args) o.args.push_back(a);
  return VTerm("/bin/sh", o);
}

TEST(Startup, TitleScreenStaysTwoSecondsWhateverIsTyped) {
  Office o;
  VTerm t(TAVIMO_BINARY, o.po.options("bob"));
  ASSERT_TRUE(shows(t, kTitle, 6));
  t.settle();
  t.settle();
  EXPECT_EQ(t.row(6).substr(31, 12), kTitle);
  for (int r : {8, 10, 12, 14, 16, 18}) {
    std::string row = t.row(r);
    std::string text = trim(row);
    ASSERT_FALSE(text.empty()) << "credit line on row " << r;
    int lead = static_cast<int>(row.find_first_not_of(' '));
    EXPECT_NEAR(lead, (80 - static_cast<int>(text.size())) / 2, 1) << "row " << r;
  }
  std::string last = t.row(24);
  // The last row must start exactly at column 8: eight blanks, then text.
  EXPECT_TRUE(blank(last.substr(0, 8)));
  EXPECT_NE(last[8], ' ');
  // A key typed now does not shorten the pause ("(" then only redraws the menu).
  t.send("(");
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  t.settle(100);
  // More than a second after the key the title is still there; a pause ended by typing would have
  // given way to the menu by now.
  EXPECT_EQ(t.row(6).substr(31, 12), kTitle) << t.screen();
  ASSERT_TRUE(shows(t, "(Tavimo)", 6, 5000));
  t.settle();
  EXPECT_TRUE(t.wait_gone(kTitle, 1000));
}

TEST(MainMenu, Layout) {
  Office o;
  VTerm t(TAVIMO_BINARY, o.po.options("bob"));
  reach_menu(t);
  t.settle();
  for (const MenuRow& m : menu_rows()) {
    EXPECT_EQ(t.row(m.row).substr(m.col, std::string(m.text).size()), m.text) << t.screen();
  }
  EXPECT_EQ(t.row(9).substr(10, 8), "Options:");
  EXPECT_EQ(t.row(0).substr(78, 2), "RW");
  EXPECT_TRUE(centred_message(t, menu_rows()[0].message));

  // The banner: rows 0-4, columns 28 to 51 at most, the letters of TAVIMO in order, each
  // drawn with its own capital.
  std::string order;
  // Reads the banner column by column. Each non-blank column must hold a single kind of letter,
  // which is added only when it differs from the last one, so columns T, T, blank, A, A give "TA".
  // TAVIMO has no doubled letter, so nothing is lost this way.
  for (int c = 0; c < 80; ++c) {
    std::set<char> in_column;
    for (int r = 0; r < 5; ++r) {
      // The access mode stands at the right end of row 0 and would otherwise count as banner
      // letters.
      if (r == 0 && c >= 78) continue;  // ACCESS
      char ch = t.row(r)[static_cast<size_t>(c)];
      if (ch != ' ') in_column.insert(ch);
    }
    if (in_column.empty()) continue;
    EXPECT_GE(c, 28);
    EXPECT_LE(c, 51);
    ASSERT_EQ(in_column.size(), 1u) << "column " << c << " mixes letters";
    if (order.empty() || order.back() != *in_column.begin()) order += *in_column.begin();
  }
  EXPECT_EQ(order, "TAVIMO");
}

TEST(MainMenu, ArrowsMoveAndWrapWithTheirMessages) {
  Office o;
  VTerm t(TAVIMO_BINARY, o.po.options("bob"));
  reach_menu(t);
  const auto& rows = menu_rows();
  for (size_t i = 1; i <= rows.size(); ++i) {
    t.key("Down");
    // Eight Downs visit indexes 1 to 7 and then 8 % 8 = 0, so the last round checks the wrap to
    // the title item.
    const MenuRow& m = rows[i % rows.size()];
    ASSERT_TRUE(centred_message(t, m.message)) << "after " << i << " Down";
    // The highlighted item stands out from the title item below it or above it.
    const MenuRow& other = rows[(i + 1) % rows.size()];
    // Reads the second character of each item. A difference in background, foreground or reverse
    // is enough, so the test does not depend on particular colours.
    CellColor on = t.color(m.row, m.col + 1), off = t.color(other.row, other.col + 1);
    EXPECT_TRUE(on.bg != off.bg || on.fg != off.fg || on.reverse != off.reverse) << i;
  }
  t.key("Up");
  // The selection is back on item 0, so Up has to wrap to index 7, the Quit item.
  EXPECT_TRUE(centred_message(t, rows[7].message));
}

TEST(MainMenu, EscAndTheTitleItemDrawTheMenuAgainOnItemOne) {
  for (const char* how : {"Esc", "("}) {
    SCOPED_TRACE(how);
    Office o;
    VTerm t(TAVIMO_BINARY, o.po.options("bob"));
    reach_menu(t);
    t.key("Down");
    t.key("Down");
    // Moving to the third item first makes the return to the first one visible.
    ASSERT_TRUE(centred_message(t, menu_rows()[2].message));
    if (std::string(how) == "Esc") {
      t.key("Esc");
    } else {
      t.send(how);
    }
    EXPECT_TRUE(centred_message(t, menu_rows()[0].message));
    // Esc at the main menu redraws it and does not end the program.
    EXPECT_TRUE(t.running());
  }
}

TEST(MainMenu, QuitByLetterEndsAtOnceWithAClearedScreen) {
  for (const char* letter : {"q", "Q"}) {
    SCOPED_TRACE(letter);
    Office o;
    VTerm t(TAVIMO_BINARY, o.po.options("bob"));
    reach_menu(t);
    t.send(letter);
    // No Enter follows the letter: typing it both selects the item and runs it.
    EXPECT_EQ(t.wait_exit(3000), 0);
    t.settle();
    for (int r = 0; r < 25; ++r) EXPECT_TRUE(blank(t.row(r))) << t.screen();
  }
}

TEST(Access, ModeAndTheExtraFeaturesMessage) {
  struct Case {
    bool as_nobody;
    bool index_writable;
    const char* access;
    const char* message;
  };
  const char* kRefused = "You're not allowed to do that.";
  for (const Case& c :
       {Case{false, false, "RW", "Press `Enter' for other miscellaneous functions."},
        Case{true, false, "RO", kRefused}, Case{true, true, "RO", kRefused}}) {
    SCOPED_TRACE(std::string(c.access) + (c.index_writable ? " index writable" : ""));
    RunOptions opts;
    // Nobody must be able to list BOB's directory, or the start-up would end before the menu.
    Office o(true, 0755);
    // A table that can only be read is a read-only session even when its index could be
    // written.
    if (c.index_writable) chmod(o.po.path("MAILUSER.NTX").c_str(), 0666);
    opts = o.po.options("bob");
    if (c.as_nobody && !nobody_account(&opts.uid, &opts.gid)) {
      GTEST_SKIP() << "needs root to run as nobody";
    }
    VTerm t(TAVIMO_BINARY, opts);
    reach_menu(t);
    t.settle();
    EXPECT_EQ(t.row(0).substr(78, 2), c.access) << t.screen();
    // Six Downs from the title item reach index 6, the extra features, whose message depends on
    // the access mode.
    for (int i = 0; i < 6; ++i) t.key("Down");
    EXPECT_TRUE(centred_message(t, c.message));
    t.send("q");
    EXPECT_EQ(t.wait_exit(3000), 0);
  }
}

TEST(CheckMode, NothingToAnnounceWritesNothing) {
  struct Case {
    const char* name;
    const char* mailid;
    bool others_mail;
    const char* arg;
  };
  // The login name stands for a user without a record in the table. It is a named string because
  // the case below keeps only a pointer into it.
  const std::string login = own_login();
  for (const Case& c : {Case{"no record", login.c_str(), false, "check"},
                        Case{"no new mail", "bob", false, "check"},
                        Case{"old mail only", "bob", false, "checkmail"}}) {
    SCOPED_TRACE(c.name);
    Office o;
    // The .TXT ending marks mail already read, so this file must not be announced.
    PostOffice::write_file(o.bobdir + "/A0112345.TXT", "old\r\n\x1a");
    VTerm t = marked_run(o.po, c.mailid, {c.arg});
    EXPECT_EQ(t.wait_exit(5000), 0);
    t.settle();
    EXPECT_EQ(trim(t.row(0)), "MARK") << t.screen();
    for (int r = 1; r < 25; ++r) EXPECT_TRUE(blank(t.row(r))) << t.screen();
    // The cursor is still right below the mark, so not even an empty line was written.
    EXPECT_EQ(t.cursor_row(), 1);
    EXPECT_EQ(t.cursor_col(), 0);
  }
}

TEST(CheckMode, AnnouncesNewMailAndOnlyAYesReadsIt) {
  for (const char* answer : {"n", "Enter", "Esc"}) {
    SCOPED_TRACE(answer);
    Office o;
    const std::string msg = o.bobdir + "/A0112345.NEW";
    PostOffice::write_file(msg, "From: ALICE\r\n\r\nhello\r\n\x1a");
    VTerm t(TAVIMO_BINARY, o.po.options("bob", {"check"}));
    ASSERT_TRUE(shows(t, kQuestion));
    t.settle();
    // A plain letter goes through send, while Enter and Esc are key names for key.
    std::string answer_s = answer;
    if (answer_s == "n") {
      t.send("n");
    } else {
      t.key(answer_s);
    }
    EXPECT_EQ(t.wait_exit(3000), 0) << t.screen();
    // The message still carries its .NEW name, so it stays new after a refusal.
    EXPECT_TRUE(PostOffice::exists(msg));
    // The log-in terminal keeps the question once the program has ended.
    EXPECT_TRUE(shows(t, kQuestion, -1, 1000));
  }
}

TEST(CheckMode, AnswersBesideTheYKeyRunTheReader) {
  // These count as yes besides y itself. Note that & is a yes here but a no at the deletion
  // question of a file transfer.
  for (const char* answer : {"t", "7", "&", "Y"}) {
    SCOPED_TRACE(answer);
    Office o;
    PostOffice::write_file(o.bobdir + "/A0112345.NEW", "From: ALICE\r\n\r\nhello there\r\n\x1a");
    VTerm t(TAVIMO_BINARY, o.po.options("bob", {"check"}));
    ASSERT_TRUE(shows(t, kQuestion));
    t.send(answer);
    EXPECT_TRUE(shows(t, "hello there"));
    EXPECT_TRUE(t.running());
  }
}

TEST(CheckMode, OnlyTheLowerCaseWordSelectsIt) {
  struct Case {
    const char* arg;
    bool check_only;
  };
  for (const Case& c :
       {Case{"check", true}, Case{"checkmail", true}, Case{"CHECK", false}, Case{"chec", false}}) {
    SCOPED_TRACE(c.arg);
    Office o;
    VTerm t(TAVIMO_BINARY, o.po.options("bob", {c.arg}));
    if (c.check_only) {
      // BOB's directory is empty, so check mode has nothing to ask and ends by itself.
      EXPECT_EQ(t.wait_exit(5000), 0);
    } else {
      EXPECT_TRUE(shows(t, kTitle, 6));
      EXPECT_TRUE(t.running());
    }
  }
}

TEST(Startup, NoMailIdEndsWithTheConsoleMessage) {
  for (const char* mailid : {"", "   "}) {
    SCOPED_TRACE(std::string("MAILID='") + mailid + "'");
    Office o;
    RunOptions opts = o.po.options("");
    opts.args = {"-c", "printf 'MARK\\n'; exec \"$0\"", TAVIMO_BINARY};
    // Only the blank name is set by hand; the empty one leaves the environment as options built
    // it. Both must count as no name.
    if (*mailid) opts.env["MAILID"] = mailid;
    VTerm t("/bin/sh", opts);
    int status = t.wait_exit(5000);
    EXPECT_NE(status, 0);
    // An exit status lies between 0 and 255, so -1 cannot come from a process that ended normally.
    // Ruling it out demands a real ending with an error.
    EXPECT_NE(status, -1);
    t.settle();
    EXPECT_EQ(trim(t.row(0)), "MARK") << t.screen();
    EXPECT_TRUE(blank(t.row(1)));
    EXPECT_TRUE(blank(t.row(2)));
    // The mark stays on row 0, two empty rows follow and the message is on row 3, which leaves the
    // cursor on row 4.
    EXPECT_EQ(trim(t.row(3)), kNoMailId) << t.screen();
    EXPECT_EQ(t.cursor_row(), 4);
  }
}

TEST(Startup, UsageAndVersion) {
  for (const char* arg : {"--help", "--version"}) {
    SCOPED_TRACE(arg);
    PostOffice po;
    // There is no user table and no mail name here: both options must answer before either is
    // needed.
    VTerm t(TAVIMO_BINARY, po.options("", {arg}));
    EXPECT_EQ(t.wait_exit(3000), 0);
    t.settle();
    EXPECT_NE(t.screen().find(std::string(arg) == "--help" ? "  --help" : "tavimo "),
              std::string::npos)
        << t.screen();
  }
}

TEST(Startup, ATableThatCannotBeOpenedIsAnOpenError) {
  PostOffice po;
  // A directory under the table's name exists but cannot be opened as a table, which gives an open
  // error and not a missing file.
  std::filesystem::create_directory(po.path("MAILDATA.DBF"));
  VTerm t(TAVIMO_BINARY, po.options("bob"));
  ASSERT_TRUE(shows(t, "An Open Error has occured."));
  t.settle();
  EXPECT_TRUE(shows(t, "USE MAILDATA"));
  t.send("q");
  int status = t.wait_exit(5000);
  // Shells report death by signal as 128 plus its number, so a value from 1 to 127 means the
  // program ended itself with an error.
  EXPECT_GT(status, 0) << t.screen();
  EXPECT_LT(status, 128) << "killed by a signal";
}

// Holds the table the way PACK does on another workstation.
struct Holder {
  // The declaration order matters: ws is built with stop_gap, and table refers into ws.
  // Destruction runs the other way round, so the workspace goes before the error handler it was
  // given.
  StopGapErrors stop_gap;
  TableWorkspace ws{stop_gap};
  Table& table = ws.table;
};

TEST(Startup, WaitsWhileTheTableIsHeldExclusively) {
  Office o;
  Holder h;
  // The table has to be held before the program starts, or the program could open it first.
  ASSERT_TRUE(h.table.use(o.po.path("MAILDATA"), true));
  VTerm t(TAVIMO_BINARY, o.po.options("bob"));
  ASSERT_TRUE(shows(t, "This database is not available now, please try again later.", 11));
  t.settle();
  EXPECT_EQ(t.row(11).substr(12, 10), "This datab");
  EXPECT_EQ(t.row(13).substr(29, 25), "Press any key to quit ...");
  // Closing releases the table. The program must then carry on by itself, with no key pressed.
  h.table.close();
  EXPECT_TRUE(shows(t, kTitle, 6, 8000));
  EXPECT_TRUE(shows(t, "(Tavimo)", 6, 5000));
}

TEST(Startup, AKeyGivesUpWaitingForTheTable) {
  Office o;
  Holder h;
  ASSERT_TRUE(h.table.use(o.po.path("MAILDATA"), true));
  VTerm t(TAVIMO_BINARY, o.po.options("bob"));
  ASSERT_TRUE(shows(t, "Press any key to quit ...", 13));
  t.settle();
  // The table is still held, so only the key can end the wait, and it ends with an error status.
  t.send("x");
  int status = t.wait_exit(3000);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
}

TEST(Startup, MissingIndexInAReadWriteSession) {
  // Esc stands for quitting and x for the other keys, which build the index.
  for (const char* key : {"Esc", "x"}) {
    SCOPED_TRACE(key);
    Office o(false);
    VTerm t(TAVIMO_BINARY, o.po.options("bob"));
    ASSERT_TRUE(shows(t, "One or more index files could not be found.", 11));
    t.settle();
    EXPECT_EQ(t.row(11).substr(18, 10), "One or mor");
    EXPECT_EQ(t.row(13).substr(11, 58),
              "Press Esc to quit the program, any other key to reindex...");
    EXPECT_EQ(t.cursor_row(), 14);
    EXPECT_EQ(t.cursor_col(), 39);
    if (std::string(key) == "Esc") {
      t.key("Esc");
      int status = t.wait_exit(3000);
      EXPECT_NE(status, 0);
      EXPECT_NE(status, -1);
      // Quitting must not leave an index behind.
      EXPECT_FALSE(PostOffice::exists(o.po.path("MAILUSER.NTX")));
    } else {
      t.send(key);
      // After reindexing, the start-up goes on through title and menu as if the index had been
      // there.
      reach_menu(t);
      EXPECT_TRUE(PostOffice::exists(o.po.path("MAILUSER.NTX")));
      t.send("q");
      EXPECT_EQ(t.wait_exit(3000), 0);
    }
  }
}

TEST(Startup, MissingIndexInAReadOnlySessionOnlyEnds) {
  Office o(false, 0755);
  RunOptions opts = o.po.options("bob");
  if (!nobody_account(&opts.uid, &opts.gid)) GTEST_SKIP() << "needs root to run as nobody";
  VTerm t(TAVIMO_BINARY, opts);
  ASSERT_TRUE(shows(t, "One or more index files could not be found.", 11));
  t.settle();
  EXPECT_EQ(t.row(13).substr(23, 36), "Press any key to quit the program...");
  // A read-only session cannot write an index, so it must not offer to build one, and any key just
  // ends it.
  EXPECT_EQ(t.row(13).find("reindex"), std::string::npos);
  t.send("x");
  int status = t.wait_exit(3000);
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  EXPECT_FALSE(PostOffice::exists(o.po.path("MAILUSER.NTX")));
}

TEST(Identity, AMailDirectoryTheAccountCannotListEndsTheStartUp) {
  struct Case {
    bool as_nobody;
    bool refused;
  };
  // The owner's case shows that the same mail is announced when the directory can be read, so the
  // silence in the other case comes from the refusal.
  for (const Case& c : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(c.as_nobody ? "nobody" : "owner");
    Office o;  // BOB's directory: mode 0700, owned by the test's account
    PostOffice::write_file(o.bobdir + "/A0112345.NEW", "hello\r\n\x1a");
    RunOptions opts = o.po.options("bob", {"check"});
    if (c.as_nobody && !nobody_account(&opts.uid, &opts.gid)) {
      GTEST_SKIP() << "needs root to run as nobody";
    }
    VTerm t(TAVIMO_BINARY, opts);
    if (c.refused) {
      int status = t.wait_exit(5000);
      EXPECT_NE(status, 0);
      EXPECT_NE(status, -1);
      t.settle();
      EXPECT_NE(t.screen().find("may not read the mail directory"), std::string::npos)
          << t.screen();
      // The refusal must come instead of the announcement, not in addition to it.
      EXPECT_EQ(t.screen().find("You have electronic mail"), std::string::npos);
    } else {
      EXPECT_TRUE(shows(t, kQuestion));
      t.send("n");
      EXPECT_EQ(t.wait_exit(3000), 0);
    }
  }
}

}  // namespace
}  // namespace tavimo::test
