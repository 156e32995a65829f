// F1 in each context: nothing in menus, lists and single-key waits, the editor help in the
// editors and readers, the field help in forms; the screen given back unchanged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/maint_support.hh"

namespace tavimo::test {
namespace {

// The opening and closing lines common to the field helps; field_help puts them round the lines
// that differ.
constexpr const char* kFirst = "Press the space bar to return, then";
constexpr const char* kLast = "and press the Enter key.";

// What F1 has to leave or give back: the text of the screen and the cursor position. Colours are
// not compared.
struct Shot {
  std::string screen;
  int row, col;
};
Shot shot(VTerm& t) {
  // Waits for output to go quiet first; a picture taken halfway through a redraw would differ from
  // the next one for no good reason.
  t.settle();
  return {t.screen(), t.cursor_row(), t.cursor_col()};
}

// F1 changes nothing: the screen and the cursor stay, the wait goes on.
::testing::AssertionResult f1_does_nothing(VTerm& t) {
  Shot before = shot(t);
  t.key("F1");
  // There is no text to wait for when nothing should happen, so a longer pause gives an unwanted
  // help screen time to show up.
  t.settle(400);
  Shot after = shot(t);
  if (after.screen != before.screen || after.row != before.row || after.col != before.col)
    return ::testing::AssertionFailure() << "F1 changed the screen:\n" << after.screen;
  return ::testing::AssertionSuccess();
}

// One piece of expected text with its place, counted from 0: the bottom row of the 25 is 24. A row
// may have several pieces.
struct Line {
  int row, col;
  std::string text;
};

// F1 shows a whole-screen help with exactly `lines` (and blanks elsewhere); F1 there does
// nothing; a key gives back the screen and cursor as they were.
::testing::AssertionResult f1_shows(VTerm& t, const std::vector<Line>& lines, int key_row) {
  // Taken before the key is pressed, for comparison once the help has closed. The list must not be
  // empty, as its first entry is the text used to tell that the help has come and gone.
  Shot before = shot(t);
  t.key("F1");
  if (!t.wait_for(lines.front().text, lines.front().row))
    return ::testing::AssertionFailure() << "no help:\n" << t.screen();
  // The first line being there does not mean that the rest has been drawn.
  t.settle();
  for (int r = 0; r < 25; ++r) {
    // Each row starts as 80 blanks and the pieces are laid over it. Row 9 of the editor help gets
    // "Use" at column 15 and the arrow text at column 25. Comparing whole rows also catches
    // remains of the screen beneath. A piece must end by column 79, or the wanted row grows past
    // 80 and can never match.
    std::string want(80, ' ');
    for (const Line& l : lines)
      if (l.row == r) want.replace(static_cast<size_t>(l.col), l.text.size(), l.text);
    if (t.row(r) != want)
      return ::testing::AssertionFailure() << "row " << r << ": [" << t.row(r) << "]\n"
                                           << "wanted [" << want << "]";
  }
  // The help waits with its cursor in column 39, on the row below its last line: 21 for the editor
  // help, which ends on row 20, and 17 for a field help, which ends on row 16.
  if (t.cursor_row() != key_row || t.cursor_col() != 39)
    return ::testing::AssertionFailure() << "cursor at " << t.cursor_row() << "," << t.cursor_col();
  Shot help = shot(t);
  t.key("F1");  // no help over help
  t.settle(300);
  if (t.screen() != help.screen) return ::testing::AssertionFailure() << "F1 on the help screen";
  t.send(" ");
  // The old screen can only be compared after the help has gone, so its first line must disappear
  // before the picture is taken.
  if (!t.wait_gone(lines.front().text)) return ::testing::AssertionFailure() << "help stays";
  Shot after = shot(t);
  if (after.screen != before.screen)
    return ::testing::AssertionFailure() << "screen not given back:\n" << after.screen;
  // Checked apart from the text: a screen can be redrawn correctly and still leave the user typing
  // in the wrong place.
  if (after.row != before.row || after.col != before.col)
    return ::testing::AssertionFailure() << "cursor moved to " << after.row << "," << after.col;
  return ::testing::AssertionSuccess();
}

// Builds a full field help from its middle lines. The opening line goes first because f1_shows
// waits for the front entry. A single middle line on row 12 thus gives text on rows 8, 12 and 16,
// and the other rows must be blank.
std::vector<Line> field_help(std::vector<Line> middle) {
  std::vector<Line> l = {{8, 24, kFirst}};
  l.insert(l.end(), middle.begin(), middle.end());
  l.push_back({16, 30, kLast});
  return l;
}

// The blanks at the start of the texts are part of the layout: the column 25 entries all begin
// there, and the padding lines up the right-hand ends of the key names, so "Del" itself appears at
// column 33.
const std::vector<Line> kEditorHelp = {
    {4, 22, "Press the space bar to return, then"},
    {6, 24, "type your comments on the report"},
    {9, 15, "Use"},
    {9, 25, "   Up arrow  to   Move up"},
    {10, 25, " Down arrow  to   Move down"},
    {11, 25, " Left arrow  to   Move left"},
    {12, 25, "Right arrow  to   Move right"},
    {13, 25, "        Del  to   Delete"},
    {14, 25, "       Home  for  Start of line"},
    {15, 25, "        End  for  End of line"},
    {16, 25, "        Ins  for  Insert mode"},
    {17, 25, "     Cntl-Y  to   Delete a line"},
    {18, 25, "     Cntl-B  to   Reformat"},
    {19, 25, "        F10  to   Save changes"},
    {20, 25, "        Esc  to   Scrap changes"},
};

// The editor's help with what the editor in use adds below it.
std::vector<Line> editor_help_and(const std::string& extra) {
  std::vector<Line> l = kEditorHelp;
  l.push_back({22, 15, extra});
  return l;
}
const std::vector<Line> kReaderHelp =
    editor_help_and("          R  to   Reply     A  Reply to all     F  Forward");
const std::vector<Line> kComposerHelp =
    editor_help_and("A first line  Subject: ...  is the subject of mail to addresses");

// BOB with a mail directory holding one new message and one old one.
struct MailOffice {
  // Held as a member so that the office lasts as long as the test's local MailOffice.
  PostOffice po;
  MailOffice() {
    std::string dir = po.make_maildir("bob");
    // Header lines, an empty line, then the body and the DOS end-of-file mark. Tests wait for
    // "Hello Bob" to know that a reader has opened the message.
    PostOffice::write_file(dir + "/A0100001.NEW",
                           "From: CAROL \r\nTo:   BOB\r\nDate: 01/01/26\r\n\r\nHello Bob\r\n\x1a");
    PoUser bob = user("BOB", "Bob Brown");
    bob.maildir = dir;
    po.write_table({bob, user("CAROL", "Carol Jones")});
  }
};

// Walks from one waiting place to the next, pressing F1 at each. The key sent afterwards must
// still have its usual effect, which shows that F1 neither ended the wait nor left anything in the
// way.
TEST(Help, NothingInMenusListsAndSingleKeyWaits) {
  MailOffice m;
  // Put into bob's mail directory before the session starts, to give the list opened by V a second
  // entry to wait for.
  PostOffice::write_file(m.po.path("bob") + "/KEPT.TXT", "kept message\r\n");
  auto t = start_at_menu(m.po, "bob", {}, true);
  EXPECT_TRUE(f1_does_nothing(*t));  // main menu
  t->send("U");
  ASSERT_TRUE(t->wait_for("(Summaries Menu)", 6));
  EXPECT_TRUE(f1_does_nothing(*t));
  t->send("L");
  // The strictest of the waits: any key should end it, yet F1 must not count as one.
  ASSERT_TRUE(t->wait_for("users found, press any key to return...", 24));
  EXPECT_TRUE(f1_does_nothing(*t));  // a wait for any key
  t->send(" ");
  ASSERT_TRUE(at_menu(*t));
  t->send("X");
  ASSERT_TRUE(t->wait_for("(Xtra features)", 6));
  EXPECT_TRUE(f1_does_nothing(*t));
  t->key("Esc");
  ASSERT_TRUE(at_menu(*t));
  t->send("V");
  ASSERT_TRUE(t->wait_for("KEPT.TXT"));
  EXPECT_TRUE(f1_does_nothing(*t));  // the old-mail list
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Help, EditorHelpInTheNewMailReaderAndTheSaveNamePrompt) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("R");
  ASSERT_TRUE(t->wait_for("Hello Bob"));
  t->key("Down");
  EXPECT_TRUE(f1_shows(*t, kReaderHelp, 21));
  t->key("F10");
  ASSERT_TRUE(t->wait_for("Press Enter to delete or type a filename to save ..", 24));
  EXPECT_TRUE(
      f1_shows(*t,
               field_help({{10, 15, "type the filename and path in which to save this message"},
                           {12, 16, "(pressing Enter without typing a file name deletes the"},
                           {13, 16, "message, the file will be saved in your mail directory"},
                           {14, 27, "unless you enter a path name)"}}),
               17));
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Help, EditorHelpInTheOldMailReader) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("V");
  ASSERT_TRUE(t->wait_for("A0100001.NEW"));
  t->key("Enter");
  ASSERT_TRUE(t->wait_for("Hello Bob"));
  EXPECT_TRUE(f1_shows(*t, kReaderHelp, 21));
  t->key("Esc");
}

TEST(Help, TheComposerAndTheRecipientPrompt) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("S");
  ASSERT_TRUE(t->wait_for("User(s)/Group(s) to send to ..", 24));
  EXPECT_TRUE(
      f1_shows(*t,
               field_help({{11, 14, "type any combination of user's mail names and group names,"},
                           {13, 27, "seperated by spaces or commas"}}),
               17));
  t->send("carol\r");
  ASSERT_TRUE(t->wait_for("Press F1 for help, F10 to send, Esc to abort", 24));
  t->send("First line\rSecond");
  t->key("Left");
  t->key("Left");
  EXPECT_TRUE(f1_shows(*t, kComposerHelp, 21));
  t->send("X");  // the editor goes on where it was
  EXPECT_TRUE(t->wait_for("SecoX"));
}

TEST(Help, TheTransferPrompts) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("T");
  ASSERT_TRUE(t->wait_for("Enter the user's mail name ...", 24));
  EXPECT_TRUE(f1_shows(*t, field_help({{12, 29, "type the user's mail name"}}), 17));
  t->send("bob\r");  // CAROL has no mail directory: nothing can be sent to her
  ASSERT_TRUE(t->wait_for("Type the filename to send ..", 24));
  EXPECT_TRUE(
      f1_shows(*t,
               field_help({{10, 21, "type the name and path of the file to transfer"},
                           {12, 16, "(If you want to keep a copy of this file you should make"},
                           {13, 16, "one before sending the original, the file will be taken"},
                           {14, 17, "from your mail directory unless you enter a path name)"}}),
               17));
  t->key("Esc");
}

TEST(Help, EveryFunctionKeyFieldHasTheSameLine) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("XD");
  ASSERT_TRUE(t->wait_for("Define function keys", 8));
  // Eight fields, one each for keys 2 to 9; the trace puts the number into a failure message,
  // since the expected text is the same for all.
  for (int n = 2; n <= 9; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(f1_shows(*t, field_help({{12, 21, "type the string for that function key"}}), 17));
    t->key("Down");
  }
  t->key("Esc");
}

TEST(Help, ThePrinterCodeFields) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("XS");
  ASSERT_TRUE(t->wait_for("Printer Codes", 8));
  // In the order of the fields on the form, as the loop moves on with Down; an entry out of place
  // would be compared with another field's help. The bracketed codes are literal text on the
  // screen, not control characters.
  const std::vector<std::vector<Line>> helps = {
      {{10, 12, "type the escape sequence to eject and reset the printer"},
       {12, 24, "eg. [esc]E     for HP laserjet"},
       {14, 24, "    [ff][esc]@  for Epson LX"}},
      {{10, 11, "type the escape sequence to set the printer up for reports"},
       {12, 23, "eg. [esc]&a6L     for HP laserjet"},
       {14, 23, "    [esc]l6       for Epson LX"}},
      {{10, 8, "type the escape sequence to set the printer up for wide reports"},
       {12, 16, "eg. [esc]@l10[esc]&k10H      for HP laserjet"},
       {14, 16, "    [chr(15)]                     for Epson LX"}},
      {{11, 24, "type  A  for  American date format"},
       {13, 24, "  or  B  for  British date format"}},
  };
  for (const auto& h : helps) {
    // The first middle line names the field in a failure, the opening line being the same for all.
    SCOPED_TRACE(h.front().text);
    EXPECT_TRUE(f1_shows(*t, field_help(h), 17));
    t->key("Down");
  }
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

TEST(Help, TheUserFormFields) {
  MailOffice m;
  auto t = start_at_menu(m.po, "bob", {}, true);
  t->send("XA");
  ASSERT_TRUE(t->wait_for("Enter the user's mail name ...", 24));
  // The form is opened on an existing user, whose name answers the prompt before it.
  t->send("carol\r");
  ASSERT_TRUE(t->wait_for("PgDn to save, F1 for help, Esc aborts.", 21));
  // One entry per field, again in form order: mail name, directory, command, full name, location,
  // phone and groups.
  const std::vector<std::vector<Line>> helps = {
      {{11, 29, "type the user's mail name"}, {13, 22, "(which must be at least two characters)"}},
      {{10, 15, "type the name of the directory where the user's mail"},
       {11, 34, "should be kept"},
       {13, 16, "(the user should have full rights to this directory"},
       {14, 14, "other users should be able to create and write to files)"}},
      {{12, 12, "type the command to execute when sending mail to this user"}},
      {{12, 23, "type the user's full name (optional)"}},
      {{12, 24, "type the user's location (optional)"}},
      {{12, 22, "type the user's phone number (optional)"}},
      {{12, 20, "type the groups this user belongs to (A-Z)"}},
  };
  for (const auto& h : helps) {
    SCOPED_TRACE(h.front().text);
    EXPECT_TRUE(f1_shows(*t, field_help(h), 17));
    t->key("Down");
  }
  // Nothing was typed into the fields, so Esc should lead straight back to the menu.
  t->key("Esc");
  EXPECT_TRUE(at_menu(*t));
}

}  // namespace
}  // namespace tavimo::test
