// Sending messages, end to end: the recipient prompt, the editor with its header, delivery
// into real mail directories with retry and notification, and the report.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "sending_fixture.hh"

namespace tavimo::test {
namespace {

// Drives the real program through virtual terminals against a temporary post office, from the
// recipient prompt to the files that arrive. A test makes mail directories and writes the user
// table, starts a terminal as the sender and calls compose, which stops in the editor. The test
// then presses F10 or Esc itself, waits for the notices and the report, and reads the directories.
// Waiting for the report before looking at the files matters, because delivery runs in another
// process.
class SendTest : public ::testing::Test {
 protected:
  // Sends `body` as `sender` to `list` from the main menu, up to the delivery.
  void compose(VTerm& t, const std::string& list, const std::string& body) {
    // The terminal must be at the main menu here. Each later wait makes sure the next prompt is up
    // before keys are sent to it, and nothing is delivered yet when the helper returns.
    ASSERT_TRUE(at_menu(t));
    t.send("S");
    ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
    t.send(list);
    t.key("Enter");
    ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
    t.send(body);
  }

  // GoogleTest builds a new fixture object for each test, so tables and mail directories don't
  // carry over from one test to the next.
  PostOffice po;
};

TEST_F(SendTest, AMessageReachesTheRecipientsReaderWithItsHeader) {
  std::string bob = po.make_maildir("bob", 0777);
  // The columns are the user's name, mail directory, notification command and group.
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}});
  // The text is 111 characters long, so it can't fit on one line of at most 75.
  const std::string long_line =
      "This line is long enough that the editor has to break it somewhere before the "
      "seventy-fifth column of the text.";
  {
    VTerm t(TAVIMO_BINARY, po.options("alice"));
    compose(t, "bob", "Hello Bob");
    t.key("Enter");
    t.send(long_line);
    t.key("Enter");
    t.send("Bye");
    t.key("F10");
    ASSERT_TRUE(shows(t, "Press any key to continue...", 24));
    t.settle();  // a redraw that scrolls may put row 24 out before the rows above it
    // The report is found by its first line and the rest is read at fixed distances from it, since
    // its place on the screen depends on what scrolled before.
    int r = row_of(t, "Your mail addressed:");
    ASSERT_GE(r, 0) << t.screen();
    EXPECT_EQ(rtrim(t.row(r + 2)), "BOB");
    // The text takes 23 cells and the padding 57, together the full 80, so this also proves that
    // the rest of the row is blank.
    EXPECT_EQ(t.row(r + 4), "was sent to 1 user(s): " + std::string(57, ' '));
    EXPECT_EQ(rtrim(t.row(r + 6)), "BOB.");
    EXPECT_EQ(rtrim(t.row(r + 8)), "Press any key to continue...");
    t.send("x");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    t.wait_exit();
  }

  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  // For example, A0100001.NEW fits: a letter, two digits for [0-3][0-9], one from 0 to 8, then
  // four more digits.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("[A-L][0-3][0-9][0-8][0-9]{4}\\.NEW")))
      << names[0];
  const std::string bytes = PostOffice::read_file(bob + "/" + names[0]);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      bytes, m,
      std::regex("^From: ALICE \r\nTo:   BOB\r\nDate: [0-3][0-9]/[01][0-9]/[0-9]{2}  "
                 "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\r\n\r\nHello Bob\r\n")))
      << bytes;
  // Every line end is CR LF, also where the editor broke the long line; 26 ends the file.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), '\x1a');
  // The first 26 found must be the last byte, which rules out a second one earlier in the file.
  EXPECT_EQ(bytes.find('\x1a'), bytes.size() - 1);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      EXPECT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    if (bytes[i] == '\r') {
      EXPECT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
    }
    // The cast is needed where char is signed: there the byte 141 would compare as -115 and the
    // check could never fail.
    EXPECT_NE(static_cast<unsigned char>(bytes[i]), 141u);
  }
  // 11 is the length of "Hello Bob" with its CR LF, so rest starts at the long line; the substring
  // also drops the closing 26.
  size_t body = bytes.find("Hello Bob\r\n") + 11;
  std::string rest = bytes.substr(body, bytes.size() - 1 - body);
  EXPECT_NE(rest.find("\r\n"), rest.size() - 2) << "the long line was not broken: " << rest;
  std::string joined;
  // Cuts the rest at each CR LF. A last piece without one runs to the end, and p then passes the
  // size, which ends the loop.
  for (size_t p = 0; p < rest.size();) {
    size_t e = rest.find("\r\n", p);
    if (e == std::string::npos) e = rest.size();
    std::string line = rest.substr(p, e - p);
    // This catches a long line left whole: its 111 characters would exceed 75.
    EXPECT_LE(line.size(), 75u) << line;
    joined += line;
    p = e + 2;
  }
  EXPECT_NE(joined.find("Bye"), std::string::npos);

  // Bob's copy announces the message and shows it as Alice left it.
  VTerm t(TAVIMO_BINARY, po.options("bob"));
  ASSERT_TRUE(shows(t, "You have electronic mail, do you want to read it? (Y/N) ", -1, 10000));
  t.send("y");
  ASSERT_TRUE(shows(t, "From: ALICE", 2));
  // Rows are UTF-8 bytes, and the frame character takes 3 of them. Adding 1 for a blank cell, a
  // frame at byte 0 puts the text at byte 4.
  EXPECT_EQ(t.row(2).find("From: ALICE"), t.row(2).find("│") + 3 + 1);
  EXPECT_TRUE(shows(t, "To:   BOB", 3));
  EXPECT_TRUE(shows(t, "Date: ", 4));
  EXPECT_TRUE(shows(t, "Hello Bob", 6));
}

TEST_F(SendTest, AListOfANameAndAGroupReachesEachMemberOnceInNameOrder) {
  std::string bob = po.make_maildir("bob", 0777);
  std::string carol = po.make_maildir("carol", 0777);
  std::string dave = po.make_maildir("dave", 0777);
  std::string eve = po.make_maildir("eve", 0777);
  // The order of the table is deliberately not alphabetical, and CAROL's group has a leading blank
  // that must not stop it from matching K. EVE's group J keeps her out.
  po.write_table({{"DAVE", dave, "", "K"},
                  {"ALICE", "", "", ""},
                  {"CAROL", carol, "", " K"},
                  {"EVE", eve, "", "J"},
                  {"BOB", bob, "", "K"}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  // DAVE is reached both by name and through group K, so a list that wasn't reduced to distinct
  // users would send him two copies.
  compose(t, "dave,  k", "To the K team");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24));
  t.settle();
  int r = row_of(t, "Your mail addressed:");
  ASSERT_GE(r, 0) << t.screen();
  // The list comes back in capitals with ", " between its entries, however it was typed; the three
  // users are in name order.
  const std::vector<std::string> expected = {
      "Your mail addressed:",        "", "DAVE, K",           "",
      "was sent to 3 user(s):",      "", "BOB, CAROL, DAVE.", "",
      "Press any key to continue..."};
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(rtrim(t.row(r + static_cast<int>(i))), expected[i]) << t.screen();
  for (const std::string& dir : {bob, carol, dave}) {
    std::vector<std::string> names = files_in(dir);
    ASSERT_EQ(names.size(), 1u) << dir;
    // The header carries the whole list as addressed, not the name of the one recipient whose copy
    // it is.
    EXPECT_NE(PostOffice::read_file(dir + "/" + names[0]).find("To:   DAVE, K\r\n"),
              std::string::npos);
  }
  EXPECT_TRUE(files_in(eve).empty());
}

TEST_F(SendTest, TheReportNamesWhatMatchedNobodyAboveItsPrompt) {
  std::string bob = po.make_maildir("bob", 0777);
  std::string carol = po.make_maildir("carol", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", "K"}, {"CAROL", carol, "", ""}});
  struct Case {
    const char* list;
    std::vector<std::string> shown;  // from "Your mail addressed:" or the NO MAIL SENT line
  };
  const Case cases[] = {
      {"carol bem k bo bem",
       {"Your mail addressed:", "", "CAROL, BEM, K, BO, BEM", "", "was sent to 2 user(s):", "",
        "BOB, CAROL.", "", "No user matched: BEM, BO.", "", "Press any key to continue..."}},
      // Above the prompt, which keeps the bottom row.
      {"bem, z", {"No user matched: BEM, Z.", "", "NO MAIL SENT, Press any key to continue..."}},
      {"bob,",
       {"Your mail addressed:", "", "BOB,", "", "was sent to 1 user(s):", "", "BOB.", "",
        "Press any key to continue..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    VTerm t(TAVIMO_BINARY, po.options("alice"));
    compose(t, c.list, "Hello");
    t.key("F10");
    ASSERT_TRUE(shows(t, c.shown.back()));
    t.settle();
    int r = row_of(t, c.shown.front());
    ASSERT_GE(r, 0) << t.screen();
    for (size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(rtrim(t.row(r + static_cast<int>(i))), c.shown[i]) << t.screen();
    EXPECT_EQ(r + static_cast<int>(c.shown.size()), 25) << t.screen();
    t.send(" ");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
}

TEST_F(SendTest, UsersSharingADirectoryGetOneFileEachUnderDifferentNames) {
  std::string shared = po.make_maildir("shared", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", shared, "", ""}, {"CAROL", shared, "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "BOB CAROL", "For both of you");
  // Names of the coming seconds are taken, so the copies must wait for free ones.
  std::time_t now = std::time(nullptr);
  std::vector<std::string> taken;
  // Takes four names, for the seconds from now - 1 to now + 2, so that a program whose clock
  // reading falls a little to either side still meets a taken one.
  for (int i = -1; i <= 2; ++i) {
    taken.push_back(message_name(now + i));
    PostOffice::write_file(shared + "/" + taken.back(), "someone else's");
  }
  t.key("F10");
  // This notice proves that the program did run into a taken name; without it the test could pass
  // with no collision at all.
  ASSERT_TRUE(shows(t, "Trying to mail file ", -1, 10000));
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24, 15000));
  EXPECT_TRUE(shows(t, "was sent to 2 user(s): "));
  EXPECT_TRUE(shows(t, "BOB, CAROL."));
  std::vector<std::string> names = files_in(shared);
  // The four planted files plus one copy for each of the two users make 6.
  ASSERT_EQ(names.size(), taken.size() + 2) << t.screen();
  int copies = 0;
  for (const std::string& n : names) {
    std::string bytes = PostOffice::read_file(shared + "/" + n);
    // Planted files must keep their content: a copy that replaced one would leave the wrong bytes
    // here.
    if (std::find(taken.begin(), taken.end(), n) != taken.end()) {
      EXPECT_EQ(bytes, "someone else's");
    } else {
      ++copies;
      EXPECT_NE(bytes.find("For both of you"), std::string::npos);
    }
  }
  EXPECT_EQ(copies, 2);
  // Nothing half-made stays behind under another name.
  for (const auto& e : std::filesystem::directory_iterator(shared))
    EXPECT_TRUE(ends_with(e.path().string(), ".NEW")) << e.path();
}

// Copies to many are written several at a time before any is published: those for one
// shared folder, made in the same second, are given the same name, and every one but the
// first must find a free name of its own.
TEST_F(SendTest, CopiesWrittenTogetherIntoASharedFolderAllArrive) {
  std::string shared = po.make_maildir("shared", 0777);
  std::string dave = po.make_maildir("dave", 0777);
  po.write_table({{"ALICE", "", "", ""},
                  {"BOB", shared, "", "K"},
                  {"CAROL", shared, "", "K"},
                  {"DAVE", dave, "", "K"},
                  {"ERIC", shared, "", "K"}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  // A single K is accepted although no user has that name, because it is a group.
  compose(t, "K", "For all of you");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24, 15000));
  EXPECT_TRUE(shows(t, "was sent to 4 user(s): "));
  EXPECT_TRUE(shows(t, "BOB, CAROL, DAVE, ERIC."));
  std::vector<std::string> names = files_in(shared);
  // BOB, CAROL and ERIC share the folder, so 3 of the 4 copies belong here and DAVE's goes to his
  // own.
  ASSERT_EQ(names.size(), 3u) << t.screen();
  for (const std::string& n : names) {
    EXPECT_TRUE(ends_with(n, ".NEW")) << n;
    EXPECT_NE(PostOffice::read_file(shared + "/" + n).find("For all of you"), std::string::npos);
  }
  EXPECT_EQ(files_in(dave).size(), 1u);
  // Copies are written before they are published, so one left under its interim name would show up
  // here.
  for (const auto& e : std::filesystem::directory_iterator(shared))
    EXPECT_TRUE(ends_with(e.path().string(), ".NEW")) << e.path();
}

// A recipient's notification runs only once the copies of everybody before it in the table
// are in their folders.
TEST_F(SendTest, ANotificationFindsTheCopiesBeforeItDelivered) {
  std::string bob = po.make_maildir("bob", 0777);
  std::string carol = po.make_maildir("carol", 0777);
  std::string dave = po.make_maildir("dave", 0777);
  std::string eric = po.make_maildir("eric", 0777);
  // DAVE's command records what all four folders hold at the moment it runs. He stands between
  // CAROL and ERIC, so the listing shows copies on both sides of his own.
  po.write_table({{"ALICE", "", "", ""},
                  {"BOB", bob, "", "K"},
                  {"CAROL", carol, "", "K"},
                  {"DAVE", dave, "ls bob carol dave eric > marker", "K"},
                  {"ERIC", eric, "", "K"}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "K", "In order");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24, 15000));
  EXPECT_TRUE(shows(t, "was sent to 4 user(s): "));
  // at() throws on an empty list, so a missing copy fails the test instead of reading past the
  // end.
  const std::string b = files_in(bob).at(0), c = files_in(carol).at(0), d = files_in(dave).at(0);
  // Given several folders, ls prints each name with a colon and a blank line between the groups.
  // Nothing follows "eric:", so his copy was not yet published, and the check after this one shows
  // that it did arrive later.
  EXPECT_EQ(PostOffice::read_file(po.path("marker")),
            "bob:\n" + b + "\n\ncarol:\n" + c + "\n\ndave:\n" + d + "\n\neric:\n");
  EXPECT_EQ(files_in(eric).size(), 1u);
}

TEST_F(SendTest, AnAbortedCopyIsLeftOutOfTheCountAndTheNames) {
  std::string carol = po.make_maildir("carol", 0777);
  // The path is only named, never created, so delivery to BOB can't succeed and keeps being
  // retried.
  std::string missing = po.path("gone");
  po.write_table({{"ALICE", "", "", ""}, {"BOB", missing, "", ""}, {"CAROL", carol, "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "BOB CAROL", "Hello");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Trying to mail file " + missing + "\\", -1, 10000));
  // Retried at every tick, each notice over the one before.
  ::usleep(1500 * 1000);
  t.settle();
  // The whole notice has to match, so remains of an earlier, longer notice or a second one run
  // into it would fail. The program joins folder and file name with a backslash.
  EXPECT_TRUE(std::regex_match(retry_notice(t),
                               std::regex("Trying to mail file " + missing +
                                          "\\\\[A-L][0-9]{7}\\.NEW\\. Press Esc to abort\\.\\.\\. "
                                          "The folder " +
                                          missing + " does not exist\\.")))
      << t.screen();
  // Esc gives up BOB's copy alone; delivery goes on to CAROL.
  t.key("Esc");
  ASSERT_TRUE(shows(t, "Send aborted, press any key to continue..."));
  t.send(" ");
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24));
  EXPECT_TRUE(shows(t, "was sent to 1 user(s): "));
  int r = row_of(t, "was sent to 1 user(s): ");
  EXPECT_EQ(rtrim(t.row(r + 2)), "CAROL.");
  // The retries must not create the missing folder.
  EXPECT_FALSE(PostOffice::exists(missing));
  EXPECT_EQ(files_in(carol).size(), 1u);
}

// A blank MAILDIR would put the copy in the root of the file system (as root) or retry it
// there until Esc: that recipient is skipped and named, and the rest of the send goes on.
TEST_F(SendTest, ARecipientWithoutAMailDirectoryIsSkippedAndNamed) {
  std::string carol = po.make_maildir("carol", 0777);
  po.write_table({{"ALICE", "", "", ""},
                  {"BOB", "", "", "K"},
                  {"CAROL", carol, "", "K"},
                  {"DAN", "   ", "", ""}});
  const std::vector<std::string> root_before = files_in("/");
  struct Case {
    const char* list;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"*",
       {"was sent to 1 user(s):", "", "CAROL.", "",
        "No mail directory, nothing sent to: ALICE, BOB, DAN.", "",
        "Press any key to continue..."}},
      {"K",
       {"was sent to 1 user(s):", "", "CAROL.", "", "No mail directory, nothing sent to: BOB.", "",
        "Press any key to continue..."}},
      {"bob",
       {"No mail directory, nothing sent to: BOB.", "",
        "NO MAIL SENT, Press any key to continue..."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    VTerm t(TAVIMO_BINARY, po.options("alice"));
    compose(t, c.list, "Hello");
    t.key("F10");
    ASSERT_TRUE(shows(t, c.shown.back(), -1, 10000)) << t.screen();
    t.settle();
    EXPECT_EQ(row_of(t, "Trying to mail file"), -1) << t.screen();
    int r = row_of(t, c.shown.front());
    ASSERT_GE(r, 0) << t.screen();
    for (size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(rtrim(t.row(r + static_cast<int>(i))), c.shown[i]) << t.screen();
    t.send(" ");
    ASSERT_TRUE(at_menu(t));
    t.send("q");
    EXPECT_EQ(t.wait_exit(), 0);
  }
  EXPECT_EQ(files_in(carol).size(), 2u);
  EXPECT_EQ(files_in("/"), root_before);
}

TEST_F(SendTest, EveryCopyAbortedReportsNoMailSent) {
  po.write_table({{"ALICE", "", "", ""}, {"BOB", po.path("gone"), "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "BOB,", "Hello");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Trying to mail file ", -1, 10000));
  t.key("Esc");
  ASSERT_TRUE(shows(t, "Send aborted, press any key to continue..."));
  t.send(" ");
  // With no copy delivered, this line takes the place of the usual report; a count of 0 is not
  // shown.
  EXPECT_TRUE(shows(t, "NO MAIL SENT, Press any key to continue..."));
}

TEST_F(SendTest, AnUnwritableDirectoryIsRetriedAndLeftEmpty) {
  int uid, gid;
  // Root may write into any directory and is also needed to switch to another account, so the test
  // is skipped when that switch isn't possible.
  if (!nobody_account(&uid, &gid)) GTEST_SKIP() << "needs root to run as nobody";
  std::string bob = po.make_maildir("bob", 0755);  // root's: nobody may not write
  std::string carol = po.make_maildir("carol", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}, {"CAROL", carol, "", ""}});
  RunOptions o = po.options("alice");
  o.uid = uid;
  o.gid = gid;
  VTerm t(TAVIMO_BINARY, o);
  compose(t, "BOB CAROL", "Hello");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Trying to mail file " + bob + "\\", -1, 10000));
  t.key("Esc");
  ASSERT_TRUE(shows(t, "Send aborted, press any key to continue..."));
  t.send(" ");
  ASSERT_TRUE(shows(t, "was sent to 1 user(s): "));
  // Checks for files of any name, so a partial copy left by the failed attempts counts too.
  EXPECT_TRUE(std::filesystem::is_empty(bob));
  EXPECT_EQ(files_in(carol).size(), 1u);
}

TEST_F(SendTest, TheNotificationRunsOncePerCopyAfterTheFileExists) {
  std::string bob = po.make_maildir("bob", 0777);
  std::string carol = po.make_maildir("carol", 0777);
  // The commands run in the post office, the program's current directory.
  po.write_table({{"ALICE", "", "", ""},
                  {"BOB", bob, "echo [alltrim(name)] $(ls bob) >> marker", "K"},
                  {"CAROL", carol, "echo [alltrim(name)] $(ls carol) >> marker", "K"},
                  {"DAVE", po.path("gone"), "echo DAVE >> marker", "K"}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "K", "Notified?");
  t.key("F10");
  // Only DAVE's folder is missing, so this notice is about his copy. Once it is aborted, his
  // command must not run.
  ASSERT_TRUE(shows(t, "Trying to mail file ", -1, 10000));
  t.key("Esc");
  ASSERT_TRUE(shows(t, "Send aborted, press any key to continue..."));
  t.send(" ");
  ASSERT_TRUE(shows(t, "was sent to 2 user(s): "));
  std::vector<std::string> b = files_in(bob), c = files_in(carol);
  ASSERT_EQ(b.size(), 1u);
  ASSERT_EQ(c.size(), 1u);
  // The commands append, so a second run would add a line. Each line names the file that ls saw,
  // which shows that the copy was there first, and no DAVE line may appear.
  EXPECT_EQ(PostOffice::read_file(po.path("marker")), "BOB " + b[0] + "\nCAROL " + c[0] + "\n");
}

// What the notification writes stays on the screen, moving up with the console's lines,
// until the program's own output reaches those cells; the next screen replaces it.
TEST_F(SendTest, TheNotificationsOutputStaysUntilTheProgramWritesThere) {
  std::string bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "echo NOTIFIED BY THE CHILD", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "bob", "Hi");
  t.key("F10");
  ASSERT_TRUE(shows(t, "Press any key to continue...", 24, 10000));
  t.settle();
  const int child = row_of(t, "NOTIFIED BY THE CHILD");
  ASSERT_GE(child, 0) << t.screen();
  // The command's output starts in the first column, not where the program last left the cursor.
  EXPECT_EQ(t.row(child).find("NOTIFIED BY THE CHILD"), 0u);
  // The report's lines came after it, below it.
  EXPECT_GT(row_of(t, "Your mail addressed:"), child) << t.screen();
  // The count line keeps its usual distance of 4 rows, so the command's output didn't push into
  // the report.
  EXPECT_EQ(row_of(t, "was sent to 1 user(s): "), row_of(t, "Your mail addressed:") + 4);
  t.send(" ");
  ASSERT_TRUE(at_menu(t));
  EXPECT_TRUE(t.wait_gone("NOTIFIED BY THE CHILD", 2000)) << t.screen();
  t.send("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST_F(SendTest, TheNotificationGoesThroughComspecWhenSet) {
  std::string bob = po.make_maildir("bob", 0777);
  const std::string shell = po.path("myshell");
  PostOffice::write_file(
      shell, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" >> " + po.path("marker") + "\n");
  // The script needs the execute bit to be started as a program.
  std::filesystem::permissions(shell, std::filesystem::perms::owner_all);
  // The message body is not among the names a notification command can use: CAROL's
  // command expands to nothing and is run as an empty command.
  po.write_table({{"ALICE", "", "", ""},
                  {"BOB", bob, "hello [alltrim(name)];[chr(65)]", ""},
                  {"CAROL", bob, "rm -rf [buffer]", ""}});
  RunOptions o = po.options("alice");
  o.env["COMSPEC"] = shell;
  VTerm t(TAVIMO_BINARY, o);
  compose(t, "BOB CAROL", "x");
  t.key("F10");
  ASSERT_TRUE(shows(t, "was sent to 2 user(s): ", -1, 10000));
  // The command arrives as one argument after -c, with its semicolon intact: [alltrim(name)]
  // became BOB and [chr(65)] became A. CAROL's line has nothing after the bar, so no "rm -rf" was
  // left over.
  EXPECT_EQ(PostOffice::read_file(po.path("marker")), "-c|hello BOB;A\n-c|\n");
}

TEST_F(SendTest, UnknownSingleNameIsRefusedBeforeComposing) {
  // BOBBY is there so that a match on the first letters alone would let BOB through.
  po.write_table({{"ALICE", "", "", ""}, {"BOBBY", po.path("x"), "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  t.send("S");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("BOB");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "User not found, press any key to return... ", 24));
  // 20 blanks, 43 characters of text and 17 blanks fill the 80 columns, so the exact position is
  // checked along with the text.
  EXPECT_EQ(t.row(24), std::string(20, ' ') + "User not found, press any key to return... " +
                           std::string(17, ' '));
  t.send(" ");
  EXPECT_TRUE(at_menu(t));
}

TEST_F(SendTest, EscInTheEditorSendsNothing) {
  std::string bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  compose(t, "BOB", "Never mind");
  EXPECT_TRUE(shows(t, "From: ALICE", 2));
  EXPECT_TRUE(shows(t, "To:   BOB", 3));
  t.key("Esc");
  ASSERT_TRUE(at_menu(t));
  // The menu is back by now, so a copy sent in spite of Esc would already be in the folder.
  EXPECT_TRUE(files_in(bob).empty());
}

TEST_F(SendTest, TwoSendersAtOnceIntoOneMailboxBothArrive) {
  std::string bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}, {"CAROL", "", "", ""}});
  VTerm a(TAVIMO_BINARY, po.options("alice"));
  VTerm c(TAVIMO_BINARY, po.options("carol"));
  // Both messages are composed before either is sent, so the two F10 keys follow each other
  // closely and the programs may well want the same file name.
  compose(a, "BOB", "from alice");
  compose(c, "BOB", "from carol");
  a.key("F10");
  c.key("F10");
  ASSERT_TRUE(shows(a, "Press any key to continue...", 24, 10000));
  ASSERT_TRUE(shows(c, "Press any key to continue...", 24, 10000));
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 2u);
  // The file names don't tell who wrote which message, so the two contents are joined and searched
  // together.
  std::string both =
      PostOffice::read_file(bob + "/" + names[0]) + PostOffice::read_file(bob + "/" + names[1]);
  EXPECT_NE(both.find("From: ALICE \r\n"), std::string::npos);
  EXPECT_NE(both.find("From: CAROL \r\n"), std::string::npos);
  EXPECT_NE(both.find("from alice"), std::string::npos);
  EXPECT_NE(both.find("from carol"), std::string::npos);
}

TEST_F(SendTest, HelpInTheRecipientFieldAndInTheEditor) {
  std::string bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", "", "", ""}, {"BOB", bob, "", ""}});
  VTerm t(TAVIMO_BINARY, po.options("alice"));
  ASSERT_TRUE(at_menu(t));
  t.send("S");
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to ..", 24));
  t.send("BO");
  t.key("F1");
  // The spelling is that of the program's help text and has to stay the same here, or the wait
  // fails.
  ASSERT_TRUE(shows(t, "seperated by spaces or commas", 13));
  t.send(" ");
  // The half-typed name must survive the help screen, and the space that closed it must not land
  // in the field. The B sent next then completes BOB.
  ASSERT_TRUE(shows(t, "User(s)/Group(s) to send to .. BO", 24));
  t.send("B");
  t.key("Enter");
  ASSERT_TRUE(shows(t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t.key("F1");
  ASSERT_TRUE(shows(t, "Press the space bar to return, then", 4));
  t.send(" ");
  ASSERT_TRUE(shows(t, "To:   BOB", 3));
  t.send("after help");
  t.key("F10");
  ASSERT_TRUE(shows(t, "was sent to 1 user(s): "));
  std::vector<std::string> names = files_in(bob);
  ASSERT_EQ(names.size(), 1u);
  // The text must start right after the header's blank line, so the space that closed the editor's
  // help didn't get into the message.
  EXPECT_NE(PostOffice::read_file(bob + "/" + names[0]).find("\r\n\r\nafter help"),
            std::string::npos);
}

}  // namespace
}  // namespace tavimo::test
