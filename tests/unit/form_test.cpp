/*
 * Drives read_gets with scripted keys and checks what comes back: the bound values, the screen,
 * the exit key and the bells. A test queues its keys in a ScriptedTerminal, builds Get objects
 * over local strings or table fields, then calls read_gets, which takes keys until one ends the
 * read. State that exists only during a read, such as the scroll position or the active colour, is
 * caught by a help handler that a queued F1 triggers. Tests that loop over cases build a new
 * terminal and Runtime for each one.
 */
#include <gtest/gtest.h>

#include "runtime/runtime.hh"
#include "runtime/widgets/form.hh"
#include "table_test_support.hh"

namespace tavimo {
namespace {

// Counts n in screen columns, not bytes: the characters are gathered as code points and turned
// into UTF-8 only at the end.
std::string cells(const Screen& s, int row, int col, int n) {
  std::u32string out;
  for (int c = col; c < col + n; ++c) out += s.at(row, c).ch;
  return to_utf8(out);
}

// term has to stay declared before rt, because members are built in that order and rt's
// constructor is given term.
struct FormTest : ::testing::Test {
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  // The second and fifth pairs differ, so the colour checks can tell an active field from the
  // others.
  void SetUp() override { rt.colors.set("g/n,g/r,n,n,g/b"); }
  void keys(std::initializer_list<int> ks) {
    for (int k : ks) term.push(k);
  }
  void type(std::string_view s) { term.push_text(s); }
};

TEST_F(FormTest, TypedTextIsStoredPaddedAndEnterEnds) {
  std::string name(10, ' ');
  std::vector<Get> gets{Get::var(5, 10, "name", name)};
  type("bob");
  keys({key::kEnter});
  ReadResult r = read_gets(rt, gets);
  EXPECT_EQ(name, "bob       ");
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(r.exit_key, key::kEnter);
  // Enter is code 13. It stays readable as the last key after the read, while readvar is empty
  // again once no field is active.
  EXPECT_EQ(rt.kb.lastkey(), 13);
  EXPECT_EQ(rt.kb.readvar(), "");
  EXPECT_EQ(rt.screen.row_text(5).substr(10, 10), "bob       ");
  EXPECT_EQ(rt.screen.at(5, 10).attr, rt.colors.unselected);
}

// The updated flag follows the value, not the keystrokes: "sa" typed over "same" leaves the same
// four characters.
TEST_F(FormTest, NothingChangedIsNotUpdated) {
  std::string a = "same";
  std::vector<Get> gets{Get::var(1, 1, "A", a)};
  type("sa");  // typed over with the same characters
  keys({key::kEnter});
  ReadResult r = read_gets(rt, gets);
  EXPECT_FALSE(r.updated);
  EXPECT_EQ(a, "same");
}

// No width is passed to Get::var, so the length of start sets the field's width and want must be
// just as long, padding included.
struct EditCase {
  const char* what;
  std::string start;
  std::vector<int> keys;
  std::string want;
};

TEST_F(FormTest, EditingKeys) {
  // In "Ins inserts", Right puts the cursor on b, and X then pushes "bcd" along into one of the
  // two trailing blanks, giving "aXbcd ". The next case has no trailing blank to give up, so its X
  // is refused.
  const EditCase cases[] = {
      {"overwrite is the default", "abcdef", {'X', 'Y'}, "XYcdef"},
      {"Ins inserts", "abcd  ", {key::kRight, key::kIns, 'X'}, "aXbcd "},
      {"insert refuses to push text off the end", "abcdef", {key::kIns, 'X'}, "abcdef"},
      {"Del", "abcdef", {key::kRight, key::kDel}, "acdef "},
      {"Backspace", "abcdef", {key::kRight, key::kRight, key::kBackspace}, "acdef "},
      {"Backspace at the start does nothing", "abc   ", {key::kBackspace}, "abc   "},
      {"End goes after the text", "ab    ", {key::kEnd, 'c'}, "abc   "},
      {"Home", "abc   ", {key::kRight, key::kRight, key::kHome, 'Z'}, "Zbc   "},
      {"Left stops at the start", "abc   ", {key::kLeft, 'Z'}, "Zbc   "},
      {"Right stops at the end", "abc", {key::kRight, key::kRight, key::kRight, 'Z'}, "abZ"},
      {"Ctrl-Y clears to the end", "abcdef", {key::kRight, key::kCtrlY}, "a     "},
  };
  for (const auto& c : cases) {
    // A terminal and Runtime for each case keep the insert mode that one case switches on from
    // reaching the next.
    ScriptedTerminal t(c.keys);
    t.push(key::kEnter);
    Runtime r{Env::posix(), t};
    // Without confirm, a character typed in the last column would leave the field, as Z does in
    // "Right stops at the end", and the Enter queued above would not be what ends the read.
    r.set.confirm = true;
    std::string v = c.start;
    std::vector<Get> gets{Get::var(3, 3, "V", v)};
    read_gets(r, gets);
    EXPECT_EQ(v, c.want) << c.what;
  }
}

// The picture also raises letters outside ASCII and lets the hyphen through. The capital is as
// long as é, two bytes, so the result still fits.
TEST_F(FormTest, CapitalsPicture) {
  std::string code(5, ' ');
  std::vector<Get> gets{Get::var(2, 0, "code", code, "@!")};
  type("ab-é");
  keys({key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(code, "AB-É");  // É is two bytes: the value fills its five bytes
}

TEST_F(FormTest, ByteWidthRefusesWhatDoesNotFit) {
  std::string v(4, ' ');
  std::vector<Get> gets{Get::var(2, 0, "V", v)};
  // Confirm keeps the cursor in the full field, so x is tried there and refused with a bell
  // instead of the read ending at the second é.
  rt.set.confirm = true;
  type("ééx");  // four bytes fill the field
  keys({key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(v, "éé");
  EXPECT_EQ(v.size(), 4u);
  EXPECT_GE(term.bells_, 1);
}

TEST_F(FormTest, WindowPictureScrollsSideways) {
  std::string v(80, ' ');
  std::vector<Get> gets{Get::var(10, 5, "WIDE", v, "@!S40")};
  std::string typed;
  for (int i = 0; i < 50; ++i) typed += static_cast<char>('a' + i % 26);
  type(typed);
  // Look at the screen while the field is still active.
  std::string during;
  // The copy must be taken during the read, since leaving the field redraws it from its start. F1
  // is queued behind the typed text, so the handler runs with the cursor at offset 50: the window
  // then holds offsets 11 to 49 and the blank under the cursor.
  rt.kb.set_help_handler(
      [&](const std::string&, int, const std::string&) { during = cells(rt.screen, 10, 5, 40); });
  keys({key::kF1, key::kEnter});
  read_gets(rt, gets);
  std::string upper_typed = typed;
  for (char& c : upper_typed) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(v, upper_typed + std::string(30, ' '));
  // The window shows the 40 columns ending just after the cursor.
  EXPECT_EQ(during, upper_typed.substr(11, 39) + " ");
  EXPECT_EQ(cells(rt.screen, 10, 45, 1), " ");  // nothing drawn past the window
  // Once left, the field shows from its start again.
  EXPECT_EQ(cells(rt.screen, 10, 5, 40), upper_typed.substr(0, 40));
}

// A field that runs past column 79 scrolls within the columns left on its row. From column 52 that
// is 28 columns, so the full 80-character text shows offsets 52 to 79; from column 31 it is 49,
// showing offsets 207 to 255 of 256. The cursor rests on the last character, not after it.
TEST_F(FormTest, FieldWiderThanItsRowScrollsInTheVisiblePart) {
  struct Case {
    int col, width;
  };
  for (Case c : {Case{52, 80}, Case{31, 256}}) {
    ScriptedTerminal t;
    Runtime r{Env::posix(), t};
    r.set.confirm = true;
    std::string v(static_cast<size_t>(c.width), ' ');
    std::vector<Get> gets{Get::var(24, c.col, "LONG", v)};
    std::string typed;
    for (int i = 0; i < c.width; ++i) typed += static_cast<char>('A' + i % 26);
    t.push_text(typed);
    int cursor_col = -1;
    std::string visible;
    r.kb.set_help_handler([&](const std::string&, int, const std::string&) {
      cursor_col = r.screen.col();
      visible = cells(r.screen, 24, c.col, 80 - c.col);
    });
    t.push(key::kF1);
    t.push(key::kEnter);
    read_gets(r, gets);
    EXPECT_EQ(v, typed) << c.col;
    EXPECT_EQ(cursor_col, 79) << c.col;
    EXPECT_EQ(visible, typed.substr(typed.size() - (80 - c.col))) << c.col;
  }
}

// The d meets a full field and costs the single bell. Only Enter moves on, so "xy" lands in B.
TEST_F(FormTest, ConfirmKeepsTheCursorInAFullField) {
  std::string a(3, ' '), b(3, ' ');
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b)};
  rt.set.confirm = true;
  type("abcd");
  keys({key::kEnter});
  type("xy");
  keys({key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "xy ");
  EXPECT_EQ(term.bells_, 1);
}

// No Enter is queued: c fills A and moves to B, then z fills B and becomes the exit key.
TEST_F(FormTest, WithoutConfirmTypingPastTheEndGoesOn) {
  std::string a(3, ' '), b(3, ' ');
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b)};
  type("abcxyz");
  ReadResult r = read_gets(rt, gets);
  EXPECT_EQ(a, "abc");
  EXPECT_EQ(b, "xyz");
  EXPECT_EQ(r.exit_key, 'z');  // the last field filled ends the read
  EXPECT_EQ(term.pending(), 0u);
}

// A was stored when Enter left it, so the later Esc cannot take it back, and updated stays true
// because of it. B's typed "zz" is also removed from the screen.
TEST_F(FormTest, EscDropsOnlyTheCurrentFieldsEdit) {
  std::string a(4, ' '), b = "old ";
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b)};
  type("new");
  keys({key::kEnter});
  type("zz");
  keys({key::kEsc});
  ReadResult r = read_gets(rt, gets);
  EXPECT_EQ(a, "new ");
  EXPECT_EQ(b, "old ");
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(r.exit_key, key::kEsc);
  EXPECT_EQ(rt.screen.row_text(2).substr(0, 4), "old ");
}

// Either key stores the field being edited and ends the read at once, so B is never entered.
TEST_F(FormTest, PgDnAndCtrlWEndKeepingTheInput) {
  for (int end : {key::kPgDn, key::kCtrlW}) {
    ScriptedTerminal t;
    Runtime r{Env::posix(), t};
    std::string a(4, ' '), b(4, ' ');
    std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b)};
    t.push_text("ab");
    t.push(end);
    ReadResult res = read_gets(r, gets);
    EXPECT_EQ(a, "ab  ") << end;
    EXPECT_EQ(b, "    ") << end;
    EXPECT_EQ(res.exit_key, end);
  }
}

TEST_F(FormTest, F10TypesCtrlWAndEndsTheRead) {
  // Byte 0x17 is 23, the code of Ctrl-W. The read sees the key's string rather than F10 itself,
  // which is why the exit key is 23.
  rt.kb.set_function_key(10, "\x17");
  std::string a(4, ' ');
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", a)};
  type("q");
  keys({key::kF10});
  ReadResult r = read_gets(rt, gets);
  EXPECT_EQ(r.exit_key, 23);
  EXPECT_EQ(a, "q   ");
}

TEST_F(FormTest, UpAndDownMoveBetweenFields) {
  std::string a(2, ' '), b(2, ' '), c(2, ' ');
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b), Get::var(3, 0, "C", c)};
  rt.set.confirm = true;
  // Up in the first field and the second Down in the last one stay where they are and do not end
  // the read. Coming back up to B puts the cursor at its start, so B overwrites b.
  keys({key::kUp, 'a', key::kDown, 'b', key::kDown, key::kDown, 'c', key::kUp, 'B', key::kPgDn});
  read_gets(rt, gets);
  EXPECT_EQ(a, "a ");
  EXPECT_EQ(b, "B ");
  EXPECT_EQ(c, "c ");
}

// The string is taken at the point where F2 was pressed: after '>' and before '!', seven
// characters in a field of eight.
TEST_F(FormTest, FunctionKeyStringIsTypedIntoTheField) {
  rt.kb.set_function_key(2, "hello");
  std::string v(8, ' ');
  std::vector<Get> gets{Get::var(1, 0, "V", v)};
  keys({'>', key::fkey(2), '!', key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(v, ">hello! ");
}

// The handler receives the field name in capitals and cut to ten characters, so "newfilenamx"
// arrives as "NEWFILENAM". The scope object must be alive during the read to supply the procedure
// name.
TEST_F(FormTest, HelpKeyReportsProcedureAndReadvar) {
  std::vector<std::string> seen;
  rt.kb.set_help_handler(
      [&](const std::string& p, int, const std::string& v) { seen.push_back(p + "/" + v); });
  std::string a(4, ' '), b(4, ' ');
  std::vector<Get> gets{Get::var(1, 0, "newfilenamx", a), Get::var(2, 0, "Prrepobk", b)};
  keys({key::kF1, key::kEnter, key::kF1, key::kEnter});
  {
    ProcScope scope(rt.kb, "NEWMAIL");
    read_gets(rt, gets);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "NEWMAIL/NEWFILENAM");
  EXPECT_EQ(seen[1], "NEWMAIL/PRREPOBK");
  EXPECT_EQ(rt.kb.readvar(), "");
}

TEST_F(FormTest, ColoursOfActiveAndOtherFields) {
  std::string a = "aa", b = "bb";
  std::vector<Get> gets{Get::var(1, 0, "A", a), Get::var(2, 0, "B", b)};
  Attr active{}, other{};
  // Sampled while B is active, because a field goes back to the unselected colour once it is left.
  rt.kb.set_help_handler([&](const std::string&, int, const std::string&) {
    active = rt.screen.at(2, 0).attr;
    other = rt.screen.at(1, 1).attr;
  });
  keys({key::kDown, key::kF1, key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(active, rt.colors.enhanced);
  EXPECT_EQ(other, rt.colors.unselected);
}

TEST_F(FormTest, WritesOnlyWhenLeftWithAChangedValue) {
  std::string store = "abc";
  int writes = 0;
  Get g;
  g.row = 1;
  g.name = "F";
  g.width = 3;
  // Both closures hold references, so the copy of g in the vector still works on this store and
  // this counter.
  g.get = [&] { return store; };
  g.set = [&](const std::string& v) {
    ++writes;
    store = v;
  };
  std::vector<Get> gets{g};
  keys({key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(writes, 0);
  // Esc throws the x away, so the third read starts from "abc" again and its PgDn makes the first
  // write.
  keys({'x', key::kEsc});
  read_gets(rt, gets);
  EXPECT_EQ(writes, 0);
  keys({'x', key::kPgDn});
  EXPECT_TRUE(read_gets(rt, gets).updated);
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(store, "xbc");
}

TEST_F(FormTest, ValidationHoldsTheCursorUntilTrue) {
  std::string name(6, ' ');
  MapScope session;
  // The session has no NAME, so the condition can find it only through the field being edited. rt
  // keeps a pointer to session, which must outlive the read.
  session.vars["OTHER"] = Value(std::string("x"));
  rt.variables = &session;
  std::vector<Get> gets{Get::var(4, 0, "NAME", name, "", ".not. empty(name)")};
  keys({key::kEnter, key::kPgDn, key::kCtrlW});  // each refused: the field is blank
  type("ok");
  keys({key::kEnter});
  ReadResult r = read_gets(rt, gets);
  EXPECT_EQ(name, "ok    ");
  EXPECT_EQ(r.exit_key, key::kEnter);
  // Had one of the refused keys ended the read, the rest of the script would still be queued.
  EXPECT_EQ(term.pending(), 0u);
}

TEST_F(FormTest, ValidationSeesTheEditedValueNotTheVariable) {
  std::string a = "full", b(4, ' ');
  std::vector<Get> gets{Get::var(1, 0, "A", a, "", ".not. empty(A)"), Get::var(2, 0, "B", b)};
  // Blanked by Ctrl-Y, the field may not be left although the variable still holds "full".
  keys({key::kCtrlY, key::kEnter, 'n', key::kEnter, key::kEnter});
  read_gets(rt, gets);
  EXPECT_EQ(a, "n   ");
}

// The unknown name surfaces as a ProgramEnd thrown out of read_gets, with the name in capitals. It
// comes before the store, so the typed a never reaches v.
TEST_F(FormTest, ValidationErrorGoesToTheReporter) {
  std::string v(3, ' ');
  std::vector<Get> gets{Get::var(1, 0, "V", v, "", "nosuch > 1")};
  keys({'a', key::kEnter});
  try {
    read_gets(rt, gets);
    FAIL() << "no report";
  } catch (const ProgramEnd& e) {
    EXPECT_NE(e.message.find("NOSUCH"), std::string::npos) << e.message;
  }
  EXPECT_EQ(v, "   ");
}

}  // namespace
}  // namespace tavimo

namespace tavimo {
namespace {

// dir comes first so that it is destroyed last, after the Runtime that has a table open inside it.
struct FormTableTest : ::testing::Test {
  testing::TempDir dir;
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};
  void SetUp() override {
    testing::write_file(dir / "MAILDATA.DBF",
                        testing::table_bytes(user_table_fields(), {{"BOB", "", "", "Bob B."}}));
    ASSERT_TRUE(rt.table.use(dir / "MAILDATA", true));
    rt.table.go_top();
  }
};

// The condition mixes two sources: fullname is the text being edited, while name comes from the
// current record, "BOB". Width and capitalised name are taken from the table, and the stored
// values are padded to the field widths, 24 and 20.
TEST_F(FormTableTest, FieldOfTheCurrentRecord) {
  std::vector<Get> gets{
      Get::field(5, 20, rt.table, "fullname", "", ".not. empty(fullname) .and. .not. empty(name)"),
      Get::field(6, 20, rt.table, "LOCATION", "@!")};
  EXPECT_EQ(gets[0].width, 24);
  EXPECT_EQ(gets[0].name, "FULLNAME");
  term.push(key::kCtrlY);
  term.push(key::kEnter);  // refused: blank
  term.push_text("Robert");
  term.push(key::kEnter);
  term.push_text("hq");
  term.push(key::kEnter);
  ReadResult r = read_gets(rt, gets);
  EXPECT_TRUE(r.updated);
  EXPECT_EQ(term.pending(), 0u);
  EXPECT_EQ(rt.table.get("FULLNAME"), testing::pad("Robert", 24));
  EXPECT_EQ(rt.table.get("LOCATION"), testing::pad("HQ", 20));
  // The record's fields are names expressions see.
  auto v = rt.names().lookup("FULLNAME");
  // Stops here when the name is not found, since the next line dereferences the optional.
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(std::get<std::string>(*v), testing::pad("Robert", 24));
}

}  // namespace
}  // namespace tavimo
