// The new-mail reader, run through the start-up offer of "tavimo check" on a real mail
// directory: what is shown, what is asked, and what becomes of the files.
#include <gtest/gtest.h>
#include <unistd.h>
#include <cctype>

#include <memory>
#include <string>

#include "driver/vterm_driver.hh"
#include "e2e/postoffice_fixture.hh"

namespace tavimo::test {
namespace {

const char kViewHelp[] = "Press Enter or F10 to continue, Esc to abort, F1 for help.";
const char kSavePrompt[] = "Press Enter to delete or type a filename to save ..";
const char kNoMail[] = "No unread mail, press any key to return ... ";
const char kTooLong[] = "This message is too long to display (>32768 characters).";

// A message whose first line is `first`, filled up to exactly `size` bytes.
std::string message(const std::string& first, size_t size) {
  std::string m = first + "\r\n";
  while (m.size() < size) m += (size - m.size() >= 40) ? std::string(38, 'x') + "\r\n" : "x";
  m.resize(size);
  return m;
}

struct NewMailTest : ::testing::Test {
  PostOffice po;
  std::string mail;
  std::unique_ptr<VTerm> t;

  void SetUp() override {
    mail = po.make_maildir("mail");
    po.write_table({{"BOB", mail}});
  }
  std::string at(const std::string& name) const { return mail + "/" + name; }
  void put(const std::string& name, const std::string& content) {
    PostOffice::write_file(at(name), content);
  }
  // Starts "tavimo check" as BOB and says yes to the offer to read the waiting mail.
  void start() {
    t = std::make_unique<VTerm>(TAVIMO_BINARY, po.options("bob", {"check"}));
    ASSERT_TRUE(shows(*t, "You have electronic mail, do you want to read it? (Y/N)"));
    t->send("y");
  }
  // A message in the view, with the view's help line: the whole screen of a new pass.
  ::testing::AssertionResult view_shown(const std::string& first_line) {
    ::testing::AssertionResult r = shows(*t, kViewHelp, 24);
    return r ? shows(*t, first_line, 2) : r;
  }
  ::testing::AssertionResult prompt_shown() { return shows(*t, kSavePrompt, 24); }
  // The visit has ended: check mode ends the program afterwards.
  void expect_ended() { EXPECT_EQ(t->wait_exit(), 0) << t->screen(); }
};

TEST_F(NewMailTest, ShortMessageDeletedAtOnceLongerOneAfterQuestion) {
  put("A0100001.NEW", message("First message", 1023));
  put("A0100002.NEW", message("Second message", 1024));
  start();
  ASSERT_TRUE(shows(*t, kViewHelp, 24));
  EXPECT_EQ(t->row(24).substr(0, sizeof kViewHelp - 1), kViewHelp);
  EXPECT_TRUE(view_shown("First message"));
  EXPECT_TRUE(t->row(1).starts_with("┌──"));
  EXPECT_TRUE(t->row(23).starts_with("└──"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");  // 1,023 bytes: no question
  ASSERT_TRUE(view_shown("Second message"));
  EXPECT_FALSE(PostOffice::exists(at("A0100001.NEW")));

  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  const std::string question =
      "Do you really want to delete this longish (1024 char.) message ? (Y/N) ";
  ASSERT_TRUE(shows(*t, question, 24));
  EXPECT_EQ(t->row(24).substr(0, question.size()), question);
  t->key("Esc");  // does not delete and does not end the visit
  ASSERT_TRUE(prompt_shown());
  EXPECT_TRUE(PostOffice::exists(at("A0100002.NEW")));
  t->key("Enter");
  ASSERT_TRUE(shows(*t, question, 24));
  t->send("y");
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  EXPECT_EQ(t->row(13).substr(20, sizeof kNoMail - 1), kNoMail);
  EXPECT_FALSE(PostOffice::exists(at("A0100002.NEW")));
  t->send("x");
  expect_ended();
}

TEST_F(NewMailTest, LargestShownMessageAndTheFirstTooLong) {
  put("A0100001.NEW", message("Just fits", 32768));
  put("A0100002.NEW", message("One too many", 32769));
  start();
  ASSERT_TRUE(view_shown("Just fits"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(shows(*t, "longish (32768 char.)", 24));
  t->send("Y");

  // Not shown: the notice, and the prompt at once.
  ASSERT_TRUE(shows(*t, kTooLong, 12));
  EXPECT_EQ(t->row(12).substr(13, sizeof kTooLong - 1), kTooLong);
  ASSERT_TRUE(prompt_shown());
  EXPECT_EQ(t->screen().find("One too many"), std::string::npos);
  t->key("Enter");
  ASSERT_TRUE(
      shows(*t, "Do you really want to delete this longish (32769 char.) message ? (Y/N) ", 24));
  t->send("y");
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  t->send(" ");
  expect_ended();
}

TEST_F(NewMailTest, VeryLongMessageAsksAndEscKeepsIt) {
  // A size that does not fit the entry line's column.
  put("A0100001.NEW", "");
  ASSERT_EQ(::truncate(at("A0100001.NEW").c_str(), 1000000), 0);
  start();
  ASSERT_TRUE(shows(*t, kTooLong, 12));
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(shows(*t, "Do you really want to delete this very long message ? (Y/N) ", 24));
  t->send("n");
  ASSERT_TRUE(prompt_shown());
  t->key("Esc");
  expect_ended();
  EXPECT_TRUE(PostOffice::exists(at("A0100001.NEW")));
}

TEST_F(NewMailTest, SavedUnderANewNameIsNoLongerNewMail) {
  const std::string text = message("Keep me", 200);
  put("A0100001.NEW", text);
  start();
  ASSERT_TRUE(view_shown("Keep me"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  // F1 in the field: the help of the file-name field, then the prompt as it was.
  t->key("F1");
  ASSERT_TRUE(shows(*t, "type the filename and path in which to save this message", 10));
  t->send(" ");
  ASSERT_TRUE(prompt_shown());
  t->send("keep.txt");
  ASSERT_TRUE(shows(*t, "KEEP.TXT", 24));  // capitals as typed
  EXPECT_EQ(t->row(24).substr(52, 8), "KEEP.TXT");
  t->key("Enter");
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  EXPECT_FALSE(PostOffice::exists(at("A0100001.NEW")));
  EXPECT_EQ(PostOffice::read_file(at("KEEP.TXT")), text);
  t->send(" ");
  expect_ended();
}

TEST_F(NewMailTest, SaveOntoAnExistingNameFailsAndChangesNeither) {
  const std::string text = message("New text", 100);
  put("A0100001.NEW", text);
  put("OLD.TXT", "old text");
  start();
  ASSERT_TRUE(view_shown("New text"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->send("old.txt");
  t->key("Enter");
  const std::string failed = "Rename failed, try a new filename ..";
  ASSERT_TRUE(shows(*t, failed, 24));
  EXPECT_EQ(t->row(24).substr(0, failed.size() + 8), failed + " OLD.TXT");
  t->key("Enter");  // the same name again
  t->settle();
  EXPECT_EQ(t->row(24).substr(0, failed.size()), failed);
  EXPECT_EQ(PostOffice::read_file(at("A0100001.NEW")), text);
  EXPECT_EQ(PostOffice::read_file(at("OLD.TXT")), "old text");
  t->key("Esc");  // the message stays new mail
  expect_ended();
  EXPECT_EQ(PostOffice::read_file(at("A0100001.NEW")), text);
}

TEST_F(NewMailTest, SavedUnderANewNameIsPresentedAgain) {
  put("B0100001.NEW", message("Around again", 100));
  start();
  ASSERT_TRUE(view_shown("Around again"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->send("a0100000.new");
  t->key("Enter");
  ASSERT_TRUE(shows(*t, kViewHelp, 24));
  EXPECT_TRUE(view_shown("Around again"));
  EXPECT_TRUE(PostOffice::exists(at("A0100000.NEW")));
  EXPECT_FALSE(PostOffice::exists(at("B0100001.NEW")));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  t->send(" ");
  expect_ended();
}

TEST_F(NewMailTest, MailArrivingDuringTheVisitIsPresentedInNameOrder) {
  put("C0100005.NEW", message("Was waiting", 50));
  start();
  ASSERT_TRUE(view_shown("Was waiting"));
  put("C0100009.NEW", message("Came later", 50));
  put("C0100001.NEW", message("Sorts first", 50));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(view_shown("Sorts first"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(view_shown("Came later"));
  t->key("F10");  // F10 ends the view as Enter does
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  t->send(" ");
  expect_ended();
}

TEST_F(NewMailTest, MessageThatVanishesDuringThePromptEndsThePass) {
  put("A0100001.NEW", message("Going away", 50));
  put("A0100002.NEW", message("Staying", 50));
  start();
  ASSERT_TRUE(view_shown("Going away"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  ASSERT_EQ(::unlink(at("A0100001.NEW").c_str()), 0);
  t->send("elsewhere.txt");
  t->key("Enter");
  ASSERT_TRUE(view_shown("Staying"));
  EXPECT_FALSE(PostOffice::exists(at("ELSEWHERE.TXT")));
  t->key("Esc");
  expect_ended();
}

TEST_F(NewMailTest, TextIsShownAsCharactersNeverAsTerminalControls) {
  put("A0100001.NEW", "Plain line\r\n\x1b[2J\x1b]0;title\x07\x1b[31mRED\r\n\x1a");
  put("A0100002.NEW", "Code page 437: caf\x82 \xc9\xcd\xbb\r\n");
  put("A0100003.NEW", "UTF-8: na\xc3\xafve \xe2\x82\xac\r\n");
  start();
  ASSERT_TRUE(view_shown("Plain line"));
  EXPECT_TRUE(shows(*t, "←[2J←]0;title•←[31mRED", 3));
  EXPECT_TRUE(t->row(1).starts_with("┌──"));          // nothing cleared the screen
  EXPECT_EQ(t->row(4).find("→"), std::string::npos);  // the final 26 is not part of the text
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(view_shown("Code page 437: café ╔═╗"));
  t->key("Enter");
  ASSERT_TRUE(prompt_shown());
  t->key("Enter");
  ASSERT_TRUE(view_shown("UTF-8: naïve €"));
  t->key("Esc");  // the message stays new mail
  expect_ended();
  EXPECT_TRUE(PostOffice::exists(at("A0100003.NEW")));
}

// New mail whose names the list cannot carry is counted also when none is left to show.
TEST_F(NewMailTest, UnlistedNamesAreCountedWhenNothingIsListed) {
  put("A\x01.NEW", "a name with a control character");
  put("B\x02.NEW", "another");
  start();
  ASSERT_TRUE(shows(*t, kNoMail, 13));
  ASSERT_TRUE(shows(*t, "2 more files are not listed.", 15));
  EXPECT_EQ(t->row(15).substr(20, 28), "2 more files are not listed.");
  t->send("x");
  expect_ended();
}

TEST(NewMailNoDirectory, UserWithoutRecordIsTold) {
  PostOffice po;
  po.write_table({{"BOB", po.make_maildir("mail")}});
  // A newcomer: the account's own name, not yet in the table.
  VTerm t(TAVIMO_BINARY, po.options(own_login()));
  ASSERT_TRUE(shows(t, "Q)uit the program", 21, 8000));
  t.send("r");
  std::string name = own_login();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string text =
      "ERROR: User " + name + " has no mail database entry.  Press any key to return ... ";
  ASSERT_TRUE(shows(t, text, 24));
  EXPECT_EQ(t.row(24).substr(0, text.size()), text);
  t.send(" ");
  ASSERT_TRUE(shows(t, "Q)uit the program", 21));
  t.send("q");
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace tavimo::test
