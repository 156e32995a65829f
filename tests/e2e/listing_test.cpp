// The user listings on the screen and on the printer, and the printer job's bytes, waits and
// failures, driven through a real terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "e2e/maint_support.hh"
#include "runtime/table/memfile.hh"

namespace tavimo::test {
namespace {

// Column starts match line_of: name at 0, full name at 17, location at 42, phone at 62 and groups
// at 71. Change a width in one and the other must follow.
const std::string kHeading =
    "Mail Name        Full Name                Location            Phone    Groups";

// Makes `s` exactly `w` bytes long: shorter text gets trailing blanks, longer text is cut without
// notice.
std::string pad(std::string s, size_t w) {
  s.resize(w, ' ');
  return s;
}

// N users U01..UNN, each with every field filled.
std::vector<PoUser> numbered_users(int n) {
  std::vector<PoUser> users;
  for (int i = n; i >= 1; --i) {  // stored out of order: the listing follows the index
    // Two digits keep text order and number order the same, so U02 sorts before U10; from 100
    // users on that would no longer hold.
    char name[16];
    std::snprintf(name, sizeof name, "U%02d", i);
    // `name + 1` skips the U, so U07 gets the phone "  55-07".
    users.push_back(user(name, std::string("Full ") + name, std::string("Desk ") + name,
                         "  55-" + std::string(name + 1), "AB"));
  }
  return users;
}

// The listing line of user U<i>.
std::string line_of(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "U%02d", i);
  // The location runs straight into the phone with no blank between them; the two blanks that
  // start each test phone keep them apart. The widths add up to 79, and row_is supplies the last
  // column.
  return pad(name, 16) + " " + pad(std::string("Full ") + name, 24) + " " +
         pad(std::string("Desk ") + name, 20) + pad("  55-" + std::string(name + 1), 8) + " " +
         pad("AB", 8);
}

::testing::AssertionResult row_is(VTerm& t, int r, const std::string& text) {
  std::string got = t.row(r);
  // Compares all 80 columns, so text left over from an earlier screen fails the check even when it
  // stands to the right of the wanted text.
  if (got != pad(text, 80))
    return ::testing::AssertionFailure()
           << "row " << r << ": [" << got << "]\nwanted [" << text << "]";
  return ::testing::AssertionSuccess();
}

TEST(Listings, SummariesMenu) {
  PostOffice po;
  po.write_table(numbered_users(1));
  auto t = start_at_menu(po, "u01");
  t->send("U");
  ASSERT_TRUE(shows_at(*t, "(Summaries Menu)", 6, 32));
  EXPECT_TRUE(shows_at(*t, "Options:", 10, 10));
  EXPECT_TRUE(shows_at(*t, "L)ist users", 10, 34));
  EXPECT_TRUE(shows_at(*t, "P)rint list", 12, 34));
  EXPECT_TRUE(shows_at(*t, "Q)uit this menu", 21, 32));
  const char* messages[] = {
      "Type the first letter of your choice or use the arrow keys to select.",
      "Press `Enter' to list all the users on the mail system.",
      "Press `Enter' to list all the users on the mail system.",
      "Press the `Enter' key to leave this menu.",
  };
  // The first message is checked before any arrow key is sent, and each Down then brings up the
  // next one. L)ist and P)rint share the same wording, hence the repeated entry.
  for (const char* m : messages) {
    EXPECT_TRUE(centred_on_24(*t, m));
    t->key("Down");
  }
  // Both ways out are tried: the letter, which works wherever the arrow keys left the selection,
  // and then Esc.
  t->send("Q");
  EXPECT_TRUE(at_menu(*t));
  t->send("U");
  ASSERT_TRUE(t->wait_for("(Summaries Menu)", 6));
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Listings, AnEmptyTable) {
  PostOffice po;
  po.write_table({});
  // No record exists to log in under, so the session uses the login of the account that runs the
  // test.
  auto t = start_at_menu(po, own_login());
  t->send("UL");
  ASSERT_TRUE(t->wait_for("0 users found, press any key to return...", 24));
  // The listing scrolls up from the bottom: with no users the heading has only risen to row 23,
  // above the count.
  EXPECT_TRUE(row_is(*t, 23, kHeading));
  EXPECT_TRUE(row_is(*t, 24, "0 users found, press any key to return..."));
  // Nothing of the menu may remain above the heading.
  for (int r = 0; r < 23; ++r) EXPECT_TRUE(row_is(*t, r, "")) << r;
  t->send(" ");
  EXPECT_TRUE(at_menu(*t));
}

// The largest table that fits: heading, 23 users and the count line make 25 rows. No key is sent
// before the count is awaited, so a pause here would fail the test.
TEST(Listings, TwentyThreeUsersFillOneScreenWithoutAPause) {
  PostOffice po;
  po.write_table(numbered_users(23));
  auto t = start_at_menu(po, "u01");
  t->send("UL");
  ASSERT_TRUE(t->wait_for("23 users found, press any key to return...", 24));
  EXPECT_TRUE(row_is(*t, 0, kHeading));
  for (int i = 1; i <= 23; ++i) EXPECT_TRUE(row_is(*t, i, line_of(i)));
  t->send(" ");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Listings, TheTwentyFourthUserComesAfterThePause) {
  PostOffice po;
  po.write_table(numbered_users(24));
  auto t = start_at_menu(po, "u01");
  t->send("UL");
  ASSERT_TRUE(t->wait_for("Press Esc to quit, any other key to continue...", 24));
  EXPECT_TRUE(row_is(*t, 24, "Press Esc to quit, any other key to continue..."));
  EXPECT_TRUE(row_is(*t, 0, kHeading));
  for (int i = 1; i <= 23; ++i) EXPECT_TRUE(row_is(*t, i, line_of(i)));
  t->send(" ");
  ASSERT_TRUE(t->wait_for("24 users found, press any key to return...", 24));
  EXPECT_TRUE(row_is(*t, 0, kHeading));  // fixed while later users scroll beneath it
  // One more user has pushed U01 off beneath the heading, so U02 is now on row 1 and U24 on row
  // 23.
  for (int i = 2; i <= 24; ++i) EXPECT_TRUE(row_is(*t, i - 1, line_of(i)));
  t->send(" ");
  EXPECT_TRUE(at_menu(*t));
}

// Only one key is sent: if Esc led on to the count line, that line would wait for another key and
// the menu would not appear.
TEST(Listings, EscAtThePauseReturnsWithoutACount) {
  PostOffice po;
  po.write_table(numbered_users(24));
  auto t = start_at_menu(po, "u01");
  t->send("UL");
  ASSERT_TRUE(t->wait_for("Press Esc to quit, any other key to continue...", 24));
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

// The two sizes cover both waits: 23 users end at the count, 24 stop at the pause. A key kept from
// before would answer either one.
TEST(Listings, AKeyTypedDuringTheListingIsThrownAway) {
  for (int n : {23, 24}) {
    SCOPED_TRACE(n);
    PostOffice po;
    po.write_table(numbered_users(n));
    auto t = start_at_menu(po, "u01");
    t->send("ULx");  // the x arrives while the listing runs
    const std::string wait_text = n == 24 ? "Press Esc to quit, any other key to continue..."
                                          : "23 users found, press any key to return...";
    ASSERT_TRUE(t->wait_for(wait_text, 24));
    t->settle(500);
    EXPECT_TRUE(row_is(*t, 24, wait_text));  // still waiting
    // The menu must stay away too, as it would be back if the x had been taken as the answer to
    // the count.
    EXPECT_FALSE(t->wait_for(kMenuQuit, 21, 200));
  }
}

// A printer that is a file of the test's own.
struct FilePrinter {
  // Must stay declared before `path`, whose initializer uses it; members are initialized in the
  // order of declaration.
  PostOffice& po;
  std::string path = po.path("printer.out");
  // The file once a job has ended in it (CR and form feed last).
  std::string bytes() const {
    // Polls until the job's end is there, so a test need not know when the last byte is written.
    // If the wait runs out, the bytes so far are returned and the caller's comparison shows them.
    std::string b;
    wait_until([&] {
      b = PostOffice::read_file(path);
      return b.size() >= 2 && b.compare(b.size() - 2, 2, "\r\f") == 0;
    });
    return b;
  }
};

std::string printed_list(const std::vector<int>& users) {
  // Each line is led by its CR LF instead of ending in one, so the CR and form feed that end a job
  // come directly after the last user.
  std::string s = "\r\n" + kHeading;
  for (int i : users) s += "\r\n" + line_of(i);
  return s;
}

// Call this before the program starts, since the settings are read at start-up. A failed ASSERT
// leaves only this helper; the calling test goes on.
void save_printer_strings(PostOffice& po, const std::string& reset, const std::string& report) {
  // Stored blank-padded to 30 characters; the expected job shows that the padding is not sent to
  // the printer.
  std::vector<MemVar> vars = {{"PRESETBK", pad(reset, 30)}, {"PRREPOBK", pad(report, 30)}};
  ASSERT_TRUE(save_memfile(Env::posix(), po.path("mailback.mem"), vars));
}

TEST(Listings, ThePrintedListIsOneJobWithTheControlStrings) {
  PostOffice po;
  po.write_table(numbered_users(3));
  save_printer_strings(po, "[esc]E", "[esc]&a6L");
  FilePrinter printer{po};
  RunOptions o;
  o.env["TAVIMO_PRINTER"] = printer.path;
  auto t = start_at_menu(po, "u01", o);
  t->send("UP");
  ASSERT_TRUE(at_menu(*t));
  // The literal is split after the escape because E is a hex digit: "\x1bE" would be read as one
  // character. Both strings come once, reset first, ahead of the heading.
  EXPECT_EQ(printer.bytes(),
            "\x1b"
            "E"
            "\x1b"
            "&a6L" +
                printed_list({1, 2, 3}) + "\r\f");
}

TEST(Listings, TheSetupScreenStringsReachThePrinter) {
  PostOffice po;
  po.write_table(numbered_users(1));
  FilePrinter printer{po};
  RunOptions o;
  o.env["TAVIMO_PRINTER"] = printer.path;
  auto t = start_at_menu(po, "u01", o);
  t->send("XS");
  ASSERT_TRUE(t->wait_for("Printer Codes", 8));
  // The Enter between the strings moves from the first field to the second. PgDn then leaves the
  // screen, and the same session prints with the new codes without a restart.
  t->send("[esc]E\r[esc]&a6L");
  t->key("PgDn");
  ASSERT_TRUE(at_menu(*t));
  t->send("UP");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_EQ(printer.bytes(),
            "\x1b"
            "E"
            "\x1b"
            "&a6L" +
                printed_list({1}) + "\r\f");
}

TEST(Listings, BlankControlStringsAndAnEmptyTablePrintTheHeadingOnly) {
  PostOffice po;
  po.write_table({});
  FilePrinter printer{po};
  RunOptions o;
  o.env["TAVIMO_PRINTER"] = printer.path;
  auto t = start_at_menu(po, own_login(), o);
  t->send("UP");
  ASSERT_TRUE(at_menu(*t));
  // With no settings saved, the job begins directly with the heading's CR LF.
  EXPECT_EQ(printer.bytes(), printed_list({}) + "\r\f");
}

// Reads a FIFO without blocking until the form feed of a job's end has come.
std::string read_job(int fd, int timeout_ms = 5000) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    // Zero (no writer yet) and -1 (a writer but no data yet) both mean try again, so neither ends
    // the loop. Only the job's end or the timeout does, and a timeout returns what came so far.
    if (n > 0) {
      got.append(buf, static_cast<size_t>(n));
      if (got.size() >= 2 && got.compare(got.size() - 2, 2, "\r\f") == 0) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  return got;
}

TEST(Listings, APrinterWithoutAReaderWaitsAndStartsWhenOneAppears) {
  PostOffice po;
  po.write_table(numbered_users(2));
  std::string fifo = po.path("lp.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.env["TAVIMO_PRINTER"] = fifo;
  auto t = start_at_menu(po, "u01", o);
  t->send("UP");
  ASSERT_TRUE(
      shows_at(*t, "The printer is not connected properly, press any key to return...", 12, 8));
  t->settle(300);
  EXPECT_TRUE(t->wait_for("The printer is not connected properly", 12, 100));  // still waiting
  // O_NONBLOCK lets the open return at once; a blocking one would hang the test if the program
  // never opened its end. No key is sent: the reader's arrival alone must start the job.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  std::string job = read_job(fd);
  close(fd);
  EXPECT_EQ(job, printed_list({1, 2}) + "\r\f");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Listings, AKeyGivesUpWaitingForThePrinter) {
  PostOffice po;
  po.write_table(numbered_users(2));
  std::string fifo = po.path("lp.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  RunOptions o;
  o.env["TAVIMO_PRINTER"] = fifo;
  auto t = start_at_menu(po, "u01", o);
  t->send("UP");
  ASSERT_TRUE(t->wait_for("The printer is not connected properly", 12));
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  // Nothing was sent: a reader now gets nothing.
  int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  // Leaves time for a print attempt that was not really given up to find the new reader and write
  // to it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  char c;
  EXPECT_LE(read(fd, &c, 1), 0);
  close(fd);
}

TEST(Listings, APrinterFailingMidJobIsRetriedOnY) {
  PostOffice po;
  po.write_table(numbered_users(5));
  // The command leaves the flag file behind on its first run, which is how the second run knows to
  // take the job.
  std::string out = po.path("retried.out");
  std::string flag = po.path("failed-once");
  RunOptions o;
  // Fails the first job without reading it; takes the retry.
  o.env["TAVIMO_PRINTER"] = "|sh -c 'if [ -e " + flag + " ]; then cat >> " + out + "; else touch " +
                            flag + "; exit 1; fi'";
  auto t = start_at_menu(po, "u01", o);
  t->send("UP");
  ASSERT_TRUE(t->wait_for("Retry Printout (Y/N)"));
  EXPECT_TRUE(t->wait_for("The printer does not respond. Any of the following"));
  EXPECT_TRUE(t->wait_for(" Printer Error "));
  t->send("y");
  ASSERT_TRUE(at_menu(*t));
  // Read once without polling, so this relies on the command having finished by the time the menu
  // is back.
  std::string job = PostOffice::read_file(out);
  // The failed output and everything after it came through the retry.
  ASSERT_GE(job.size(), 2u);
  // Only the end of the job and the last user are checked, not that the retry repeats the job from
  // its start.
  EXPECT_EQ(job.substr(job.size() - 2), "\r\f");
  EXPECT_NE(job.find(line_of(5)), std::string::npos);
}

TEST(Listings, NAbandonsThePrintout) {
  PostOffice po;
  po.write_table(numbered_users(5));
  RunOptions o;
  // Takes ten bytes and then fails on every run, so the job breaks off partly sent and a retry
  // could not succeed.
  o.env["TAVIMO_PRINTER"] = "|sh -c 'head -c 10 >/dev/null; exit 1'";
  auto t = start_at_menu(po, "u01", o);
  t->send("UP");
  ASSERT_TRUE(t->wait_for("Retry Printout (Y/N)"));
  t->send("x");  // not an answer
  t->settle(300);
  EXPECT_TRUE(t->wait_for("Retry Printout (Y/N)", -1, 100));
  t->send("n");
  ASSERT_TRUE(at_menu(*t));
  // If n were taken as a retry, the command would fail again and the error box would have time to
  // come back before the check.
  t->settle(300);
  EXPECT_EQ(t->screen().find("Printer Error"), std::string::npos);
}

}  // namespace
}  // namespace tavimo::test
