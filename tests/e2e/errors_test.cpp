// Run-time errors end to end: the open-error alert with retry, print and quit; the database
// report of a damaged index; a settings file that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

constexpr const char* kOpenChoices = "R = Retry   P = Print Screen and Quit   Q = Quit";

void two_users(PostOffice& po) {
  po.write_table({user("BOB", "Bob Brown"), user("CAROL", "Carol Jones")});
}

std::unique_ptr<VTerm> start(const PostOffice& po, RunOptions extra = {}) {
  RunOptions o = po.options("bob");
  for (auto& [k, v] : extra.env) o.env[k] = v;
  return std::make_unique<VTerm>(TAVIMO_BINARY, o);
}

// A table that is there but cannot be opened: a folder in its place.
void block_table(PostOffice& po) {
  std::filesystem::remove(po.path("MAILDATA.DBF"));
  std::filesystem::create_directory(po.path("MAILDATA.DBF"));
}

TEST(Errors, ATableThatCannotBeOpenedIsAnOpenErrorThatRetriesOnceTheFileIsBack) {
  PostOffice po;
  two_users(po);
  const std::string table = po.path("MAILDATA.DBF");
  std::filesystem::rename(table, po.path("saved.dbf"));
  std::filesystem::create_directory(table);
  auto t = start(po);
  ASSERT_TRUE(shows(*t, kOpenChoices));
  EXPECT_TRUE(t->wait_for("[ Runtime Error ]"));
  EXPECT_TRUE(t->wait_for("An Open Error has occured. Some causes of this are:"));
  EXPECT_TRUE(t->wait_for("    USE "));
  EXPECT_TRUE(t->wait_for("MAILDATA"));
  // R while the file is still missing: the alert again.
  t->send("r");
  t->settle(500);
  ASSERT_TRUE(t->wait_for(kOpenChoices, -1, 100));
  t->send("x");  // not an answer: still waiting
  t->settle(300);
  ASSERT_TRUE(t->wait_for(kOpenChoices, -1, 100));
  std::filesystem::remove(table);
  std::filesystem::rename(po.path("saved.dbf"), table);
  t->send("R");
  ASSERT_TRUE(at_menu(*t, 10000));
  EXPECT_EQ(cells(*t, 0, 78, 2), "RW");
  t->send("UL");
  EXPECT_TRUE(t->wait_for("2 users found, press any key to return...", 24));
}

TEST(Errors, QuitAtTheOpenErrorEndsWithTheTerminalRestored) {
  PostOffice po;
  two_users(po);
  block_table(po);
  auto t = start(po);
  ASSERT_TRUE(shows(*t, kOpenChoices));
  t->send("q");
  int status = t->wait_exit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  t->settle();
  // Back on the terminal's own screen: the alert was closed before the end.
  EXPECT_EQ(t->screen().find("Runtime Error"), std::string::npos) << t->screen();
}

// The print file as two screens of 25 rows and what follows them.
struct PrintedScreens {
  std::vector<std::string> first, second;
  std::string rest;
};
PrintedScreens split_screens(const std::string& bytes) {
  PrintedScreens p;
  size_t at = 0;
  for (int r = 0; r < 50; ++r) {
    size_t crlf = bytes.find("\r\n", at);
    if (crlf == std::string::npos) break;
    (r < 25 ? p.first : p.second).push_back(bytes.substr(at, crlf - at));
    at = crlf + 2;
  }
  p.rest = bytes.substr(at);
  return p;
}
bool holds(const std::vector<std::string>& rows, const std::string& text) {
  for (const auto& r : rows)
    if (r.find(text) != std::string::npos) return true;
  return false;
}

TEST(Errors, PrintAtTheOpenErrorPrintsTwoScreensAndAnEjectThenEnds) {
  PostOffice po;
  two_users(po);
  block_table(po);
  RunOptions o;
  std::string printer = po.path("printer.out");
  o.env["TAVIMO_PRINTER"] = printer;
  auto t = start(po, o);
  ASSERT_TRUE(shows(*t, kOpenChoices));
  t->send("P");
  int status = t->wait_exit();  // no further key is needed
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  PrintedScreens p = split_screens(PostOffice::read_file(printer));
  ASSERT_EQ(p.first.size(), 25u);
  ASSERT_EQ(p.second.size(), 25u);
  EXPECT_EQ(p.rest, "\f");
  EXPECT_TRUE(holds(p.first, "Runtime Error - Open"));
  EXPECT_TRUE(holds(p.first, "     Procedure  = "));
  EXPECT_TRUE(holds(p.first, "     Error Type = open error"));
  EXPECT_TRUE(holds(p.first, "     Expression = USE"));
  EXPECT_TRUE(holds(p.first, "         _1 (C) = "));
  EXPECT_FALSE(holds(p.first, kOpenChoices));  // the first alert had closed
  EXPECT_FALSE(holds(p.second, "Runtime Error"));
}

void damage_index(PostOffice& po) {
  // A header that points outside the file.
  std::string ntx = PostOffice::read_file(po.path("MAILUSER.NTX"));
  ASSERT_GE(ntx.size(), 16u);
  for (size_t i = 0; i < 16; ++i) ntx[i] = '\xff';
  PostOffice::write_file(po.path("MAILUSER.NTX"), ntx);
}

TEST(Errors, ADamagedIndexGivesTheDatabaseReportAndNLeavesItOnTheScreen) {
  PostOffice po;
  two_users(po);
  auto t = start(po);
  // Damaged under a running session (at start-up it would be built anew): the next lookup
  // finds it.
  ASSERT_TRUE(t->wait_for("Q)uit the program", 21, 10000)) << t->screen();
  damage_index(po);
  t->send("UL");
  ASSERT_TRUE(shows(*t, "Print Screen For Programmer  (Y/N)"));
  EXPECT_TRUE(t->wait_for("[ Runtime Error - Database ]"));
  EXPECT_TRUE(t->wait_for("     Error Type = index file corrupted"));
  EXPECT_TRUE(t->wait_for("This program cannot continue, though a printout of"));
  t->send("n");
  int status = t->wait_exit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  t->settle();
  // The report stays readable on the terminal after the end (its lower part at least: a
  // sanitizer's closing words may scroll the top away).
  std::string screen = t->screen();
  EXPECT_NE(screen.find("[ Print Screen For Programmer  (Y/N) ]"), std::string::npos) << screen;
  EXPECT_NE(screen.find("     Error Type = index file corrupted"), std::string::npos) << screen;
}

// The line of the program's own source where the failure was raised.
int source_line(const std::string& file, const std::string& after, const std::string& text) {
  std::ifstream in(std::string(TAVIMO_SOURCE_DIR) + "/" + file);
  std::string line;
  bool past = false;
  for (int n = 1; std::getline(in, line); ++n) {
    past |= line.find(after) != std::string::npos;
    if (past && line.find(text) != std::string::npos) return n;
  }
  return -1;
}

// A notification command whose function call fails: the report names the line of the source
// that refused the argument.
TEST(Errors, TheReportShowsTheSourceLineOfTheFailure) {
  PostOffice po;
  std::string bob = po.make_maildir("bob", 0777);
  po.write_table({{"ALICE", ""}, {"BOB", bob, "[alltrim(15)]"}});
  const int line =
      source_line("src/runtime/expr/expr.cpp", "Value text_function(", "arg_mismatch(");
  ASSERT_GT(line, 0);
  auto t = start_at_menu(po, "alice");
  t->send("S");
  ASSERT_TRUE(shows(*t, "User(s)/Group(s) to send to ..", 24));
  t->send("bob\r");
  ASSERT_TRUE(shows(*t, "Press F1 for help, F10 to send, Esc to abort", 24));
  t->key("F10");
  ASSERT_TRUE(shows(*t, "[ Runtime Error - Expression ]", -1, 10000));
  EXPECT_TRUE(t->wait_for("     Error Type = type mismatch"));
  EXPECT_TRUE(t->wait_for("     Expression = ALLTRIM(_1)"));
  EXPECT_TRUE(t->wait_for("     Line #     = " + std::to_string(line) + " ")) << t->screen();
  t->send("n");
  EXPECT_NE(t->wait_exit(), 0);
}

TEST(Errors, YesAtTheDatabaseReportPrintsTheReportAndTheScreenBeneath) {
  PostOffice po;
  two_users(po);
  RunOptions o;
  std::string printer = po.path("printer.out");
  o.env["TAVIMO_PRINTER"] = printer;
  auto t = start(po, o);
  ASSERT_TRUE(t->wait_for("Q)uit the program", 21, 10000)) << t->screen();
  damage_index(po);
  t->send("UL");
  ASSERT_TRUE(shows(*t, "Print Screen For Programmer  (Y/N)"));
  t->send("y");
  int status = t->wait_exit();
  EXPECT_NE(status, 0);
  EXPECT_NE(status, -1);
  PrintedScreens p = split_screens(PostOffice::read_file(printer));
  ASSERT_EQ(p.second.size(), 25u);
  EXPECT_EQ(p.rest, "\f");
  EXPECT_TRUE(holds(p.first, "Runtime Error - Database"));
  EXPECT_FALSE(holds(p.second, "Runtime Error - Database"));
}

TEST(Errors, ASettingsFileThatCannotBeWrittenIsSaidAndTheSessionGoesOn) {
  PostOffice po;
  two_users(po);
  auto t = start_at_menu(po, "bob");
  // A directory in the way of the settings file.
  const std::string mem = po.path("mailback.mem");
  std::filesystem::create_directory(mem);
  PostOffice::write_file(mem + "/keep", "x");
  t->send("XD");
  ASSERT_TRUE(t->wait_for("Define function keys", 8));
  t->send("hello");
  t->key("PgDn");
  ASSERT_TRUE(shows(*t, "R = Retry   C = Continue"));
  EXPECT_TRUE(t->wait_for("[ Settings Not Saved ]"));
  EXPECT_TRUE(t->wait_for(mem));
  EXPECT_FALSE(t->wait_for(kOpenChoices, -1, 100));
  // Retried once the way is clear: saved.
  std::filesystem::remove_all(mem);
  t->send("r");
  ASSERT_TRUE(at_menu(*t));
  ASSERT_TRUE(std::filesystem::is_regular_file(mem));
  EXPECT_NE(PostOffice::read_file(mem).find("hello"), std::string::npos);
  // C goes on without the file, and the keys typed are still in effect.
  std::filesystem::remove(mem);
  std::filesystem::create_directory(mem);
  t->send("XD");
  ASSERT_TRUE(t->wait_for("Define function keys", 8));
  t->send("x");
  t->key("PgDn");
  ASSERT_TRUE(shows(*t, "R = Retry   C = Continue"));
  t->send("c");
  ASSERT_TRUE(at_menu(*t));
  EXPECT_TRUE(t->running());
  EXPECT_TRUE(std::filesystem::is_directory(mem));
}

TEST(Errors, ATransferCopyThatCannotBeOpenedIsAnOpenErrorWithRetry) {
  PostOffice po;
  const std::string bobdir = po.path("bobmail");  // not there yet
  PoUser bob = user("BOB", "Bob Brown");
  bob.maildir = bobdir;
  PoUser carol = user("CAROL", "Carol Jones");
  carol.maildir = po.make_maildir("carolmail");
  po.write_table({bob, carol});
  PostOffice::write_file(po.path("report.txt"), "quarterly figures\r\n");
  auto t = start_at_menu(po, "bob");
  t->send("T");
  ASSERT_TRUE(t->wait_for("Enter the user's mail name ...", 24));
  t->send("carol\r");
  ASSERT_TRUE(t->wait_for("Type the filename to send ..", 24));
  t->send(po.path("report.txt") + "\r");
  ASSERT_TRUE(t->wait_for(kOpenChoices));
  EXPECT_TRUE(t->wait_for("    COPY FILE "));
  // Once the directory is there, R makes the copy and the transfer goes on.
  std::filesystem::create_directory(bobdir);
  t->send("r");
  ASSERT_TRUE(t->wait_for("File transfer complete.  Delete the original? (Y/N) "));
  t->send("n");
  ASSERT_TRUE(at_menu(*t));
  std::vector<std::string> delivered;
  for (const auto& e : std::filesystem::directory_iterator(carol.maildir))
    delivered.push_back(e.path().filename().string());
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].substr(9), "NEW");
  EXPECT_TRUE(std::filesystem::exists(po.path("report.txt")));
}

}  // namespace
}  // namespace tavimo::test
