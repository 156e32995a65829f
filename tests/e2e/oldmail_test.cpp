// The old-mail browser, from the main menu's "V)iew old mail" on a real mail directory: the
// list, and what reading, deleting, renaming and printing do to it and to the files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"
#include "runtime/table/memfile.hh"
#include "runtime/term/screen.hh"

namespace tavimo::test {
namespace {

const char kHeading[] = "file name       size   date   time";
const char kMenuLast[] = "Q)uit the program";

std::time_t local_time(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

struct OldMailTest : ::testing::Test {
  PostOffice po;
  std::string mail;
  std::unique_ptr<VTerm> t;
  // Every file gets this change time: 7 March 2026, 12:34:56.
  std::time_t when = local_time(2026, 3, 7, 12, 34, 56);

  void SetUp() override {
    mail = po.make_maildir("mail");
    po.write_table({{"BOB", mail}});
  }
  std::string at(const std::string& name) const { return mail + "/" + name; }
  void put(const std::string& name, const std::string& content) {
    PostOffice::write_file(at(name), content);
    struct timespec ts[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, at(name).c_str(), ts, 0), 0);
  }
  // Runs the program as BOB and opens the browser from the main menu.
  void start(RunOptions o) {
    t = std::make_unique<VTerm>(TAVIMO_BINARY, o);
    bool waiting = false;
    for (const auto& f : std::filesystem::directory_iterator(mail)) {
      waiting |= f.path().extension() == ".NEW";
    }
    if (waiting && o.env["MAILID"] == "bob") {
      ASSERT_TRUE(shows(*t, "do you want to read it? (Y/N)"));
      t->send("n");
    }
    ASSERT_TRUE(shows(*t, kMenuLast, 21, 8000));
    t->send("v");
  }
  void start() { start(po.options("bob")); }
  // The list with its help line: a question or prompt on row 24 has gone.
  ::testing::AssertionResult list_shown(int timeout_ms = 5000) {
    ::testing::AssertionResult r = shows(*t, "Arrow keys move, Enter = Read", 24, timeout_ms);
    return r ? shows(*t, kHeading, 1) : r;
  }
  ::testing::AssertionResult menu_shown() { return shows(*t, kMenuLast, 21); }
  // Quits from the main menu: the program ends cleanly (no sanitizer report either).
  void quit() {
    t->send("q");
    EXPECT_EQ(t->wait_exit(), 0) << t->screen();
  }

  // n screen columns from row r, column c.
  std::string cells(int r, int c, int n) {
    std::u32string row = from_utf8(t->row(r));
    return to_utf8(row.substr(static_cast<size_t>(c), static_cast<size_t>(n)));
  }
  // The list window's row for entry i (0-based, while the list fits the window).
  std::string entry(int i) { return cells(2 + i, 23, 35); }
  bool highlighted(int i) {
    CellColor plain = t->color(1, 30), c = t->color(2 + i, 30);
    return c.fg != plain.fg || c.bg != plain.bg || c.reverse != plain.reverse;
  }
  // The line the list shows for a file of `size` bytes changed at `when` (British dates).
  static std::string line(const std::string& name, int size) {
    std::string l = name + std::string(13 - name.size(), ' ');
    std::string sz = std::to_string(size);
    l += std::string(7 - sz.size(), ' ') + sz + " 07/03/26 12:34";
    return l;
  }
};

TEST_F(OldMailTest, ListLayoutFirstEntryHighlightedAndOtherKeys) {
  put("C.TXT", "ccc");
  put("A0100001.NEW", "new mail");
  put("B.TXT", "bb");
  start();
  ASSERT_TRUE(list_shown());
  EXPECT_EQ(cells(1, 23, 34), kHeading);
  EXPECT_EQ(cells(24, 1, 77),
            "Arrow keys move, Enter = Read, D = Delete, R = Rename, P = Print, Esc = Exit.");
  EXPECT_EQ(cells(0, 22, 1), "┌");
  EXPECT_EQ(cells(22, 58, 1), "┘");
  EXPECT_EQ(entry(0), line("A0100001.NEW", 8));
  EXPECT_EQ(entry(1), line("B.TXT", 2));
  EXPECT_EQ(entry(2), line("C.TXT", 3));
  EXPECT_TRUE(highlighted(0));
  EXPECT_FALSE(highlighted(1));

  t->key("Down");
  t->settle();
  EXPECT_TRUE(highlighted(1));
  // A letter other than D, R and P redraws the list on the same entry; digits, Home and End
  // do nothing at all.
  t->send("x");
  t->settle();
  ASSERT_TRUE(list_shown());
  EXPECT_TRUE(highlighted(1));
  t->send("5");
  t->key("Home");
  t->key("End");
  t->settle();
  EXPECT_TRUE(highlighted(1));
  EXPECT_FALSE(highlighted(0));
  EXPECT_FALSE(highlighted(2));
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
  EXPECT_TRUE(PostOffice::exists(at("B.TXT")));
  quit();
}

TEST_F(OldMailTest, DeletingTheLastEntryAndThenEveryEntry) {
  put("A.TXT", "a");
  put("B.TXT", "b");
  put("C.TXT", "c");
  start();
  ASSERT_TRUE(list_shown());
  t->key("Down");
  t->key("Down");
  t->send("d");
  // (58 - 5) / 2 = 26 blanks before the question.
  const std::string question = std::string(26, ' ') + "Really delete C.TXT ? (Y/N)  ";
  ASSERT_TRUE(shows(*t, "Really delete C.TXT ? (Y/N)", 24));
  EXPECT_EQ(t->row(24).substr(0, question.size()), question);
  t->send("y");
  ASSERT_TRUE(list_shown());
  t->settle();
  EXPECT_FALSE(PostOffice::exists(at("C.TXT")));
  EXPECT_EQ(entry(2), std::string(35, ' '));
  EXPECT_TRUE(highlighted(1));  // the new last entry
  EXPECT_EQ(entry(1), line("B.TXT", 1));

  t->send("D");
  ASSERT_TRUE(shows(*t, "Really delete B.TXT ? (Y/N)", 24));
  t->send("y");
  ASSERT_TRUE(list_shown());
  t->send("d");
  ASSERT_TRUE(shows(*t, "Really delete A.TXT ? (Y/N)", 24));
  t->send("y");
  // Nothing left: back to the main menu.
  ASSERT_TRUE(menu_shown());
  EXPECT_FALSE(PostOffice::exists(at("A.TXT")));
  EXPECT_FALSE(PostOffice::exists(at("B.TXT")));
}

TEST_F(OldMailTest, DeleteQuestionAnsweredNoOrEsc) {
  put("A.TXT", "a");
  put("B.TXT", "b");
  start();
  ASSERT_TRUE(list_shown());
  t->send("d");
  ASSERT_TRUE(shows(*t, "Really delete A.TXT ? (Y/N)", 24));
  t->send("n");
  ASSERT_TRUE(list_shown());
  t->settle();
  EXPECT_EQ(entry(0), line("A.TXT", 1));
  EXPECT_TRUE(highlighted(0));
  t->send("d");
  ASSERT_TRUE(shows(*t, "Really delete A.TXT ? (Y/N)", 24));
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
  EXPECT_TRUE(PostOffice::exists(at("A.TXT")));
}

TEST_F(OldMailTest, RenameToAPlainNameAndToAPath) {
  put("A.TXT", "aaaa");
  put("B.TXT", "bb");
  put("C.TXT", "c");
  std::filesystem::create_directory(at("sub"));
  start();
  ASSERT_TRUE(list_shown());
  t->send("r");
  const std::string prompt = "Press Enter to exit or type a new name for A.TXT..";
  ASSERT_TRUE(shows(*t, prompt, 24));
  t->send("zed.txt");
  ASSERT_TRUE(shows(*t, "ZED.TXT", 24));
  EXPECT_EQ(cells(24, static_cast<int>(prompt.size()) + 1, 7), "ZED.TXT");
  t->key("Enter");
  ASSERT_TRUE(list_shown());
  t->settle();
  // In place, in capitals, not sorted again; size, date and time as listed.
  EXPECT_EQ(entry(0), line("ZED.TXT", 4));
  EXPECT_EQ(entry(1), line("B.TXT", 2));
  EXPECT_EQ(PostOffice::read_file(at("ZED.TXT")), "aaaa");
  EXPECT_FALSE(PostOffice::exists(at("A.TXT")));

  // A name with a backslash leaves the list, though it leads back into the mail directory.
  t->key("Down");
  t->send("R");
  ASSERT_TRUE(shows(*t, "type a new name for B.TXT..", 24));
  t->send("sub\\moved.txt");
  t->key("Enter");
  ASSERT_TRUE(list_shown());
  t->settle();
  EXPECT_EQ(entry(0), line("ZED.TXT", 4));
  EXPECT_EQ(entry(1), line("C.TXT", 1));
  EXPECT_EQ(entry(2), std::string(35, ' '));
  EXPECT_EQ(PostOffice::read_file(at("sub/MOVED.TXT")), "bb");

  // So does a name too long for the list's name column.
  t->key("Down");
  t->send("r");
  ASSERT_TRUE(shows(*t, "type a new name for C.TXT..", 24));
  t->send("longer-than-12.txt");
  t->key("Enter");
  ASSERT_TRUE(list_shown());
  t->settle();
  EXPECT_EQ(entry(0), line("ZED.TXT", 4));
  EXPECT_EQ(entry(1), std::string(35, ' '));
  EXPECT_EQ(PostOffice::read_file(at("LONGER-THAN-12.TXT")), "c");

  // Enter on the blank field leaves the file alone.
  t->send("r");
  ASSERT_TRUE(shows(*t, "type a new name for", 24));
  t->key("Enter");
  ASSERT_TRUE(list_shown());
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
  EXPECT_TRUE(PostOffice::exists(at("ZED.TXT")));
  quit();
}

TEST_F(OldMailTest, RenameOntoAnExistingNameFails) {
  put("A.TXT", "first");
  put("B.TXT", "second");
  start();
  ASSERT_TRUE(list_shown());
  t->send("r");
  ASSERT_TRUE(shows(*t, "type a new name for A.TXT..", 24));
  t->send("b.txt");
  t->key("Enter");
  const std::string failed = "Rename failed, try a different filename or press Esc ..";
  ASSERT_TRUE(shows(*t, failed, 24));
  EXPECT_EQ(cells(24, 0, 61), failed + " B.TXT");
  EXPECT_EQ(PostOffice::read_file(at("A.TXT")), "first");
  EXPECT_EQ(PostOffice::read_file(at("B.TXT")), "second");
  t->key("Esc");  // ends the visit
  ASSERT_TRUE(menu_shown());
  EXPECT_EQ(PostOffice::read_file(at("A.TXT")), "first");
}

TEST_F(OldMailTest, RenameToAnUnmappedDriveNamesTheVariableToSet) {
  put("A.TXT", "first");
  start();
  ASSERT_TRUE(list_shown());
  t->send("r");
  ASSERT_TRUE(shows(*t, "type a new name for A.TXT..", 24));
  t->send("q:\\x.txt");
  t->key("Enter");
  ASSERT_TRUE(shows(*t, "Rename failed, try a different filename or press Esc ..", 24));
  EXPECT_TRUE(shows(*t, "ERROR: drive Q: is not mapped; set TAVIMO_DRIVE_Q.", 23));
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
  EXPECT_EQ(PostOffice::read_file(at("A.TXT")), "first");
}

TEST_F(OldMailTest, ReadingNewMailLeavesItNewAndLongFilesAreNotShown) {
  put("A0100001.NEW", "Unread words\r\n");
  put("BIG.TXT", "");
  ASSERT_EQ(::truncate(at("BIG.TXT").c_str(), 40000), 0);
  start();
  ASSERT_TRUE(list_shown());
  t->key("Enter");
  const std::string help = "Press F1 for help, Enter to exit, Esc to return to main menu";
  ASSERT_TRUE(shows(*t, help, 24));
  EXPECT_EQ(cells(24, 0, static_cast<int>(help.size())), help);
  EXPECT_TRUE(shows(*t, "Unread words", 2));
  t->key("Enter");
  ASSERT_TRUE(list_shown());
  EXPECT_TRUE(PostOffice::exists(at("A0100001.NEW")));

  t->key("Down");
  t->key("Enter");
  const std::string too_long = "This message is too long to display (>32768 characters).";
  ASSERT_TRUE(shows(*t, "Press any key to continue.", 14));
  ASSERT_TRUE(shows(*t, too_long, 12));
  EXPECT_EQ(cells(12, 13, static_cast<int>(too_long.size())), too_long);
  EXPECT_EQ(cells(14, 28, 26), "Press any key to continue.");
  t->key("Esc");  // ends the visit
  ASSERT_TRUE(menu_shown());
}

TEST_F(OldMailTest, FilesBeyondTheListAreReported) {
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d.TXT", i);
    put(name, "x");
  }
  start();
  ASSERT_TRUE(list_shown());
  EXPECT_TRUE(shows(*t, "44 more files are not listed.", 23));
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
}

// Names are padded by the characters they show, so the columns of their lines stay in
// place; a name of 12 characters in more than 12 bytes is listed and read back whole.
TEST_F(OldMailTest, NamesThatAreNotAsciiKeepTheColumns) {
  put("B.TXT", "bb");
  put("caf\u00e9.txt", "c");
  put("d\u00e9j\u00e0-vu\u00e9.txt", "the d\u00e9j\u00e0 vu text");  // 18 bytes
  start();
  ASSERT_TRUE(list_shown());
  EXPECT_EQ(entry(0), line("B.TXT", 2));
  EXPECT_EQ(entry(1), "caf\u00e9.txt     " + line("", 1).substr(13));
  EXPECT_EQ(entry(2), "d\u00e9j\u00e0-vu\u00e9.txt " + line("", 18).substr(13));
  t->key("Down");
  t->key("Down");
  t->key("Enter");
  EXPECT_TRUE(shows(*t, "the d\u00e9j\u00e0 vu text", 2));
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
}

// The count of names that cannot be listed is told also when none could be.
TEST_F(OldMailTest, UnlistedNamesAreCountedWhenNothingIsListed) {
  put("a-name-far-too-long-for-the-list.txt", "x");
  start();
  ASSERT_TRUE(shows(*t, "No mail, press any key to return...", 13));
  ASSERT_TRUE(shows(*t, "1 more file is not listed.", 15));
  EXPECT_EQ(cells(15, 22, 26), "1 more file is not listed.");
  t->send(" ");
  ASSERT_TRUE(menu_shown());
}

TEST_F(OldMailTest, EmptyDirectoryRingsAndSays) {
  put("EMPTY.TXT", "");  // zero length, changed long ago: erased by the scan
  start();
  const std::string text = "No mail, press any key to return...";
  ASSERT_TRUE(shows(*t, text, 13));
  EXPECT_EQ(cells(13, 22, static_cast<int>(text.size())), text);
  EXPECT_FALSE(PostOffice::exists(at("EMPTY.TXT")));
  t->send(" ");
  ASSERT_TRUE(menu_shown());
}

TEST_F(OldMailTest, NoMailDirectory) {
  start(po.options(own_login()));
  std::string name = own_login();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string text =
      "ERROR: User " + name + " has no mail database entry.  Press any key to return ... ";
  ASSERT_TRUE(shows(*t, text, 24));
  t->send(" ");
  ASSERT_TRUE(menu_shown());
}

TEST_F(OldMailTest, PrintsTheFileWithControlStringsAndLineEnds) {
  const std::string printer = po.path("printer.out");
  PostOffice::write_file(printer, "");
  auto pad30 = [](std::string s) {
    s.resize(30, ' ');
    return s;
  };
  ASSERT_TRUE(save_memfile(Env::posix(), po.path("mailback.mem"),
                           {{"PRESETBK", pad30("[esc]E")}, {"PRREPOBK", pad30("[esc]&a6L")}}));
  // Other bytes go to the printer as they are, whatever their encoding.
  put("A.TXT", "line one\r\nline two\nbare caf\x82\n\x1aNOT PRINTED\n");
  RunOptions o = po.options("bob");
  o.env["TAVIMO_PRINTER"] = printer;
  start(o);
  ASSERT_TRUE(list_shown());
  t->send("p");
  const std::string question = std::string(26, ' ') + "Really print A.TXT ? (Y/N)  ";
  ASSERT_TRUE(shows(*t, "Really print A.TXT ? (Y/N)", 24));
  EXPECT_EQ(t->row(24).substr(0, question.size()), question);
  t->send("y");
  ASSERT_TRUE(list_shown());
  const std::string job =
      "\x1b"
      "E\x1b&a6L\r\nline one\r\nline two\r\nbare caf\x82\r\n\r\x0c";
  EXPECT_EQ(PostOffice::read_file(printer), job);

  // Any answer but Y prints nothing.
  t->send("p");
  ASSERT_TRUE(shows(*t, "Really print A.TXT ? (Y/N)", 24));
  t->send("n");
  ASSERT_TRUE(list_shown());
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
  EXPECT_EQ(PostOffice::read_file(printer), job);
  quit();
}

// The copy that goes to the printer is on the screen as it is sent, also while the printer
// is still busy with the job.
TEST_F(OldMailTest, WhatIsPrintedIsShownAsItIsSent) {
  const std::string printer = po.path("printer.out");
  put("A.TXT", "first line printed\r\nsecond line printed\r\n");
  RunOptions o = po.options("bob");
  o.env["TAVIMO_PRINTER"] = "|sleep 5; cat > " + printer;
  start(o);
  ASSERT_TRUE(list_shown());
  t->send("p");
  ASSERT_TRUE(shows(*t, "Really print A.TXT ? (Y/N)", 24));
  t->send("y");
  // The printer takes five seconds to finish: the copy must be on the screen well before.
  ASSERT_TRUE(shows(*t, "second line printed", 2, 4500));
  EXPECT_EQ(cells(1, 0, 18), "first line printed");
  EXPECT_EQ(t->row(0), std::string(80, ' '));  // the screen was cleared first
  ASSERT_TRUE(list_shown(15000));
  EXPECT_EQ(PostOffice::read_file(printer),
            "\r\nfirst line printed\r\nsecond line printed\r\n\r\x0c");
  t->key("Esc");
  ASSERT_TRUE(menu_shown());
}

TEST_F(OldMailTest, GivingUpTheWaitForThePrinterEndsTheVisit) {
  put("A.TXT", "text");
  RunOptions o = po.options("bob");
  o.env["TAVIMO_PRINTER"] = po.path("no-such-dir/printer");
  start(o);
  ASSERT_TRUE(list_shown());
  t->send("p");
  ASSERT_TRUE(shows(*t, "Really print A.TXT ? (Y/N)", 24));
  t->send("Y");
  const std::string not_ready = "The printer is not connected properly, press any key to return...";
  ASSERT_TRUE(shows(*t, not_ready, 24));
  EXPECT_EQ(cells(24, 8, static_cast<int>(not_ready.size())), not_ready);
  t->send(" ");
  ASSERT_TRUE(menu_shown());
}

}  // namespace
}  // namespace tavimo::test
