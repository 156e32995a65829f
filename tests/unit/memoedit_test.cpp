#include "runtime/widgets/memoedit.hh"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"
#include "runtime/widgets/text_lines.hh"

namespace tavimo {
namespace {

// ---- HARDCR, MLCOUNT, MEMOLINE ----

struct HardcrCase {
  std::string in, out;
};

// An 8D is a soft break only if LF follows and it does not belong to a character before it.
// Looking at the two bytes alone is not enough: C4 8D 0A is č and a bare LF, which stays as it is.
TEST(HardcrTest, SoftBreaksBecomeCrLfAndTextStays) {
  const HardcrCase cases[] = {
      {"", ""},
      {"ab \x8d\ncd", "ab \r\ncd"},
      {"a\r\nb\nc", "a\r\nb\nc"},                          // hard ends as they were
      {"\xC4\x8D\n", "\xC4\x8D\n"},                        // the 8D of č, then LF: text
      {"\xC4\x8D\x8D\n\xC4\x8D", "\xC4\x8D\r\n\xC4\x8D"},  // č, then a real soft break
      {"x\x8dy\x8d", "x\x8dy\x8d"},                        // 141 without LF is text
      {"\xE2\x82\x8D\n", "\xE2\x82\x8D\n"},                // three-byte character ending in 8D
      {"\xC4\x8D\n\x8d\n", "\xC4\x8D\n\r\n"},
  };
  for (const HardcrCase& c : cases) EXPECT_EQ(hardcr(c.in), c.out) << c.in;
}

struct WrapCase {
  std::string text;
  int width;
  std::vector<std::string> lines;  // without the padding
};

TEST(MemoLineTest, WordWrapTable) {
  const WrapCase cases[] = {
      {"", 79, {}},
      {"abc", 79, {"abc"}},
      {"aaaa bbbb cccc", 9, {"aaaa bbbb", "cccc"}},
      {"aaaa bbbb cccc", 10, {"aaaa bbbb", "cccc"}},
      {"aaaa bbbb cccc", 8, {"aaaa", "bbbb", "cccc"}},
      {"abcdefghij", 4, {"abcd", "efgh", "ij"}},  // a long word is cut
      {"ab abcdefghij", 4, {"ab", "abcd", "efgh", "ij"}},
      {"a\r\n\r\nb", 79, {"a", "", "b"}},
      {"a\r\n", 79, {"a"}},
      {"a\nb", 79, {"a", "b"}},
      {"hello \x8d\nworld", 79, {"hello world"}},  // soft breaks are wrapped afresh
      {"a \x8d\nb \x8d\nc\r\nd \x8d\ne", 79, {"a b c", "d e"}},
      {"\xC4\x8D\xC4\x8D\xC4\x8D", 2, {"\xC4\x8D\xC4\x8D", "\xC4\x8D"}},
      {"was sent to 2 user(s): ", 79, {"was sent to 2 user(s): "}},
      {"  indented text", 8, {"  ", "indented", "text"}},
  };
  for (const WrapCase& c : cases) {
    ASSERT_EQ(mlcount(c.text, c.width), static_cast<int>(c.lines.size())) << c.text;
    for (size_t i = 0; i < c.lines.size(); ++i) {
      const std::string got = memoline(c.text, c.width, static_cast<int>(i) + 1);
      const size_t chars = memo::utf8_decode(got).size();
      EXPECT_EQ(chars, static_cast<size_t>(c.width)) << c.text << " line " << i + 1;
      EXPECT_EQ(got.substr(0, c.lines[i].size()), c.lines[i]) << c.text << " line " << i + 1;
      EXPECT_EQ(got.find_first_not_of(' ', c.lines[i].size()), std::string::npos);
    }
    EXPECT_EQ(memoline(c.text, c.width, static_cast<int>(c.lines.size()) + 1), "");
    // All lines at once are the same lines.
    const std::vector<std::string> all = memolines(c.text, c.width);
    ASSERT_EQ(all.size(), c.lines.size()) << c.text;
    for (size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(all[i], memoline(c.text, c.width, static_cast<int>(i) + 1)) << c.text;
    std::vector<std::string> each;
    each_memoline(c.text, c.width, [&](const std::string& line) { each.push_back(line); });
    EXPECT_EQ(each, all) << c.text;
  }
}

TEST(MemoLineTest, DeliveryReport) {
  std::string names;
  for (int i = 0; i < 20; ++i) names += (i ? ", USER" : "USER") + std::to_string(i);
  names += ".";
  const std::string text =
      "Your mail addressed:\r\n\r\nA, B\r\n\r\nwas sent to 20 user(s): \r\n\r\n" + names;
  const int n = mlcount(text, 79);
  std::string joined;
  for (int i = 7; i <= n; ++i) {
    std::string line = memoline(text, 79, i);
    ASSERT_EQ(line.size(), 79u);
    line.erase(line.find_last_not_of(' ') + 1);
    // Puts back the blank that was dropped at each wrap, so that the joined lines can equal names.
    joined += (i > 7 ? " " : "") + line;
  }
  EXPECT_GT(n, 7);
  EXPECT_EQ(joined, names);
  // The text has 20 characters; the 21st is the first blank of the padding.
  EXPECT_EQ(memoline(text, 79, 1).substr(0, 21), "Your mail addressed: ");
}

// ---- the editor ----

struct EditorTest : ::testing::Test {
  // rt is built from term, so term has to come first.
  ScriptedTerminal term;
  Runtime rt{Env::posix(), term};

  // Pushes the whole script before the editor starts. Keys left unread would go to the next edit()
  // of the same test, so a script should stop at the key that ends the editor.
  std::string edit(MemoArgs a, const std::vector<int>& keys) {
    for (int k : keys) term.push(k);
    return memoedit(rt, a);
  }
  // Reads n cells of the screen, one character per cell, so n counts characters and not bytes.
  std::string row(int r, int col, int n) {
    std::u32string out;
    for (int c = col; c < col + n; ++c) out += rt.screen.at(r, c).ch;
    return to_utf8(out);
  }
};

// A window of 21 rows and 76 columns, as both edges belong to it; the row and column numbers in
// the tests below follow from these.
MemoArgs window(std::string text) {
  MemoArgs a;
  a.text = std::move(text);
  a.top = 2;
  a.left = 2;
  a.bottom = 22;
  a.right = 77;
  return a;
}

// Every CR LF line of the text.
std::vector<std::string> crlf_lines(const std::string& text) {
  // The result has at least one element, even for an empty text, so back() may be used on it. A
  // text that ends in CR LF gives an empty last element.
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t e = text.find("\r\n", at);
    out.push_back(text.substr(at, e == std::string::npos ? std::string::npos : e - at));
    if (e == std::string::npos) return out;
    at = e + 2;
  }
}

TEST_F(EditorTest, ComposingStartsBelowTheHeaderAndWrapsAt75) {
  const std::string header = "From: ALICE \r\nTo:   BOB\r\nDate: 01/02/03  04:05:06\r\n\r\n";
  MemoArgs a = window(header);
  a.line_length = 75;
  a.tab_size = 8;
  // Far beyond the text on purpose: the editor has to bring line and window row back to what
  // exists.
  a.line = 9999;
  a.col = 0;
  a.win_row = 9999;
  a.win_col = 0;
  std::string body;
  for (int i = 0; i < 40; ++i) body += "word" + std::to_string(i) + " ";
  for (char c : body) term.push(c);
  term.push(key::kEnter);
  term.push_text("end");
  term.push(key::kCtrlW);
  const std::string out = memoedit(rt, a);
  EXPECT_EQ(rt.kb.lastkey(), 23);

  // Must stop the test on failure, because substr(header.size()) below throws if out is shorter
  // than the header.
  ASSERT_EQ(out.substr(0, header.size()), header);
  const std::string flat = hardcr(out);
  EXPECT_EQ(flat.find('\x8d'), std::string::npos);
  std::vector<std::string> lines = crlf_lines(flat.substr(header.size()));
  ASSERT_GE(lines.size(), 4u);
  std::string joined;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    // The blank at which a line wraps stays at its end and counts towards the 75. That is why the
    // lines can be joined without adding anything.
    EXPECT_LE(lines[i].size(), 75u) << lines[i];
    joined += lines[i];
  }
  EXPECT_EQ(joined, body);  // the wrap loses nothing
  EXPECT_EQ(lines.back(), "end");
  // The header stays visible from the top of the window.
  EXPECT_EQ(row(2, 2, 12), "From: ALICE ");
  // From, To and Date take rows 2 to 4, so this is the empty line that ends the header.
  EXPECT_EQ(row(5, 2, 1), " ");
}

TEST_F(EditorTest, StartLineBeyondTheTextIsTheStartOfTheLastLine) {
  MemoArgs a = window("From: A\r\nTo:   B\r\nDate: x\r\n\r\n");
  a.line = 9999;
  a.win_row = 9999;
  // Idle check of where the cursor stands, through the user function.
  int seen_line = -1, seen_col = -1, cursor_row = -1, cursor_col = -1;
  a.user_fn = [&](int mode, int line, int col) {
    // Mode 0 is the idle call. Only the first is recorded, as seen_line is no longer -1 after it.
    if (mode == 0 && seen_line < 0) {
      seen_line = line;
      seen_col = col;
      cursor_row = rt.screen.row();
      cursor_col = rt.screen.col();
    }
    return 0;
  };
  memoedit(rt, a);
  EXPECT_EQ(seen_line, 5);
  EXPECT_EQ(seen_col, 0);
  EXPECT_EQ(cursor_row, 6);
  EXPECT_EQ(cursor_col, 2);
  EXPECT_EQ(row(2, 2, 7), "From: A");

  // A text longer than the window: the last line on the given window row.
  std::string many;
  for (int i = 1; i <= 100; ++i) many += "line " + std::to_string(i) + "\r\n";
  many += "last";
  MemoArgs b = window(many);
  b.line = 9999;
  b.win_row = 9999;
  b.editable = false;
  memoedit(rt, b);
  EXPECT_EQ(row(22, 2, 4), "last");
  EXPECT_EQ(row(2, 2, 8), "line 81 ");
}

struct KeysCase {
  const char* name;
  std::string text;
  int line_length;
  std::vector<int> keys;  // then 23
  std::string want;       // after HARDCR
};

TEST_F(EditorTest, EditingKeysTable) {
  using namespace key;
  // Some cases traced. Tab from column 1 adds three blanks, up to column 4. Down passes through
  // the short line x and still comes out in column 4. "aaa bbb ccc" has 11 characters, so ccc
  // moves down at length 10. After bbbb is deleted the first line has room for eeee, but only
  // Ctrl-B fetches it; with its blank that line is then exactly 20 long. Backspace at the start of
  // a line joins it over a hard end, but over a soft one it deletes the blank before the break.
  const KeysCase cases[] = {
      {"typing inserts", "abc", 0, {kRight, 'X'}, "aXbc"},
      {"Ins toggles overwrite", "abc", 0, {kIns, 'X', 'Y', 'Z', 'W'}, "XYZW"},
      {"Enter splits", "abcd", 0, {kRight, kRight, kEnter}, "ab\r\ncd"},
      {"bare LF in, CR LF out", "ab\ncd", 0, {kEnd, '!'}, "ab!\r\ncd"},
      {"Backspace joins lines", "ab\r\ncd", 0, {kDown, kBackspace}, "abcd"},
      {"Backspace deletes left", "abc", 0, {kEnd, kBackspace}, "ab"},
      {"Del deletes under the cursor", "abc", 0, {kDel}, "bc"},
      {"Del at the end joins", "ab\r\ncd", 0, {kEnd, kDel}, "abcd"},
      {"Home and End", "abc", 0, {kEnd, 'Z', kHome, 'A'}, "AabcZ"},
      {"Ctrl-Y deletes a line", "one\r\ntwo\r\nthree", 0, {kDown, kCtrlY}, "one\r\nthree"},
      {"Ctrl-Y on the last line", "one\r\ntwo", 0, {kDown, kCtrlY}, "one"},
      {"Ctrl-Y on the only line", "one", 0, {kCtrlY, 'x'}, "x"},
      {"Tab inserts blanks to the next stop", "ab", 0, {kRight, kTab, 'x'}, "a   xb"},
      {"Up and Down keep the column",
       "abcd\r\nx\r\nabcd",
       0,
       {kEnd, kDown, kDown, 'Z'},
       "abcd\r\nx\r\nabcdZ"},
      {"Right at the end goes to the next line", "ab\r\ncd", 0, {kEnd, kRight, 'X'}, "ab\r\nXcd"},
      {"typing wraps at the line length",
       "",
       10,
       {'a', 'a', 'a', ' ', 'b', 'b', 'b', ' ', 'c', 'c', 'c'},
       "aaa bbb \r\nccc"},
      {"a long word is cut", "", 4, {'a', 'b', 'c', 'd', 'e', 'f'}, "abcd\r\nef"},
      {"a long line is wrapped on load",
       "aaaa bbbb cccc",
       10,
       {kCtrlEnd, '!'},
       "aaaa bbbb \r\ncccc!"},
      {"Ctrl-B pulls words up after a deletion",
       "aaaa bbbb cccc dddd eeee ffff",
       20,
       {kRight, kRight, kRight, kRight, kRight, kDel, kDel, kDel, kDel, kDel, kCtrlB},
       "aaaa cccc dddd eeee \r\nffff"},
      {"without Ctrl-B the lines stay",
       "aaaa bbbb cccc dddd eeee ffff",
       20,
       {kRight, kRight, kRight, kRight, kRight, kDel, kDel, kDel, kDel, kDel},
       "aaaa cccc dddd \r\neeee ffff"},
      {"Ctrl-B keeps the cursor on its character",
       "aaaa bbbb cccc dddd eeee ffff",
       20,
       {kRight, kRight, kRight, kRight, kRight, kDel, kDel, kDel, kDel, kDel, kDown, kCtrlB, 'X'},
       "aaaa cccc dddd eeee \r\nXffff"},
      {"Backspace over a soft break takes a character",
       "aaaa bbbb cccc",
       10,
       {kDown, kBackspace, 'X'},
       "aaaa bbbbX\r\ncccc"},
  };
  for (const KeysCase& c : cases) {
    MemoArgs a = window(c.text);
    a.line_length = c.line_length;
    std::vector<int> keys = c.keys;
    keys.push_back(key::kCtrlW);
    // hardcr() turns soft breaks into CR LF, so want shows where lines end but not whether an end
    // is hard or soft. All cases share one terminal, and the closing 23 leaves no keys behind for
    // the next.
    EXPECT_EQ(hardcr(edit(a, keys)), c.want) << c.name;
    EXPECT_EQ(rt.kb.lastkey(), 23) << c.name;
  }
}

TEST_F(EditorTest, TypedUnicodeIsStoredAsUtf8) {
  MemoArgs a = window("x");
  // A key is a whole code point, and only the returned text has its bytes: C4 8D for č and E2 82
  // AC for €.
  EXPECT_EQ(edit(a, {key::kEnd, U'č', U'€', key::kCtrlW}), "x\xC4\x8D\xE2\x82\xAC");
}

TEST_F(EditorTest, Utf8TextSurvivesEditingByteForByte) {
  // č is C4 8D: its second byte must never read as the start of a soft break.
  const std::string cc = "\xC4\x8D\xC4\x8D";
  MemoArgs a = window(cc + "\r\n" + cc + "\n" + cc);
  a.line_length = 75;
  // Once the text is changed the bare LF comes back as CR LF; the characters themselves keep their
  // bytes.
  EXPECT_EQ(edit(a, {key::kCtrlEnd, '!', key::kCtrlW}), cc + "\r\n" + cc + "\r\n" + cc + "!");

  // A word of 80 č wrapped at 75: the soft break follows a whole character.
  std::string word;
  for (int i = 0; i < 80; ++i) word += "\xC4\x8D";
  MemoArgs b = window(word);
  b.line_length = 75;
  // The wrap comes after 75 characters, which is 150 bytes. Backspace takes one of the five left
  // over, so four remain, 8 bytes.
  const std::string out = edit(b, {key::kCtrlEnd, key::kBackspace, key::kCtrlW});
  const std::string flat = hardcr(out);
  const std::vector<std::string> lines = crlf_lines(flat);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], word.substr(0, 150));
  EXPECT_EQ(lines[1], word.substr(150, 8));
  EXPECT_EQ(row(2, 2, 1), "č");
}

// The text holds a bare LF and a soft break, which an edit would rewrite. Getting it back byte for
// byte shows that the original is returned and not one put together again from lines.
TEST_F(EditorTest, EscGivesBackTheOriginalText) {
  MemoArgs a = window("keep\nthis \x8d\nas is");
  EXPECT_EQ(edit(a, {'x', key::kCtrlY, key::kEnter, key::kEsc}), a.text);
  EXPECT_EQ(rt.kb.lastkey(), 27);
  // 23 without a change keeps the text as it came.
  EXPECT_EQ(edit(a, {key::kDown, key::kCtrlW}), a.text);
  EXPECT_EQ(rt.kb.lastkey(), 23);
}

TEST_F(EditorTest, F10TypesCtrlW) {
  rt.kb.set_function_key(10, "\x17");
  MemoArgs a = window("a");
  // The string of F10 is the byte 23, the same code as Ctrl-W, so the editor ends and keeps the
  // typed b.
  EXPECT_EQ(edit(a, {'b', key::kF10}), "ba");
  EXPECT_EQ(rt.kb.lastkey(), 23);
}

TEST_F(EditorTest, ViewOnlyChangesNothingAndScrolls) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\r\n";
  MemoArgs a = window(text);
  a.editable = false;
  EXPECT_EQ(
      edit(a, {' ', 'x', key::kDel, key::kCtrlY, key::kEnter, key::kDown, key::kDown, key::kCtrlW}),
      text);
  EXPECT_EQ(rt.kb.lastkey(), 23);
  EXPECT_EQ(row(2, 2, 7), "line 3 ");  // Down scrolls the view
  edit(a, {key::kPgDn, key::kPgDn, key::kPgDn, key::kEsc});
  EXPECT_EQ(row(22, 2, 7), "       ");  // the empty line after the last line end
  EXPECT_EQ(row(21, 2, 7), "line 50");

  // A line as wide as the window stays in place when the cursor goes to its end.
  MemoArgs w = window(std::string(76, 'x') + "y\r\nabc");
  w.editable = false;
  edit(w, {key::kEnd, key::kEsc});
  EXPECT_EQ(row(2, 2, 76), std::string(76, 'x'));
  // The line has 77 characters and the window 76 columns, so y goes to the next row.
  EXPECT_EQ(row(3, 2, 2), "y ");
  // After 76 characters the cursor would stand in column 78; it is held at the right edge of the
  // window.
  EXPECT_EQ(rt.screen.col(), 77);
}

TEST_F(EditorTest, ControlCharactersShowAsGlyphs) {
  MemoArgs a = window("a\x1b[31mb\tc");
  a.editable = false;
  edit(a, {key::kEsc});
  // Escape and Tab each take one cell, so nine bytes fill nine cells and the columns after them
  // stay in place.
  EXPECT_EQ(row(2, 2, 9), "a←[31mb○c");
}

// The reader's function: Enter ends the view once the view has nothing left to do.
struct ExitOnEnter {
  Runtime& rt;
  // The mode of each call in order. The tests pass the object by std::ref, so that they read this
  // list and not that of a copy.
  std::vector<int> modes;
  int operator()(int mode, int, int) {
    modes.push_back(mode);
    // The 23 goes into the keyboard buffer, and the editor reads it next as if it had been typed.
    // Acting only in mode 0 makes sure that no key was still waiting behind the Enter.
    if (mode == 0 && rt.kb.lastkey() == key::kEnter) rt.kb.keyboard("\x17");
    return 0;
  }
};

TEST_F(EditorTest, EnterEndsTheViewOnlyWhenIdle) {
  std::string text;
  for (int i = 1; i <= 50; ++i) text += "line " + std::to_string(i) + "\r\n";
  MemoArgs a = window(text);
  a.editable = false;

  {  // keys queued before Enter are all handled, then idle ends the view
    ExitOnEnter fn{rt, {}};
    a.user_fn = std::ref(fn);
    // The buffer is read before the pushed keys, so the blank is the first key the view gets.
    rt.kb.keyboard(" ");
    EXPECT_EQ(edit(a, {key::kDown, key::kDown, key::kDown, key::kEnter}), text);
    EXPECT_EQ(rt.kb.lastkey(), 23);
    EXPECT_EQ(row(2, 2, 7), "line 4 ");
    // Mode 3 is the call at the start, before the view has read a key.
    EXPECT_EQ(fn.modes.front(), 3);
    EXPECT_EQ(std::count(fn.modes.begin(), fn.modes.end(), 0), 1);
    EXPECT_EQ(std::count(fn.modes.begin(), fn.modes.end(), 1), 2);  // the blank and Enter
  }
  {  // Enter followed at once by more keys does not end the view
    ExitOnEnter fn{rt, {}};
    a.user_fn = std::ref(fn);
    rt.kb.keyboard(" ");
    // When the view becomes idle the last key is Down and not Enter, so the function queues no 23.
    edit(a, {key::kEnter, key::kDown});
    EXPECT_EQ(rt.kb.lastkey(), 27);  // ended by the Esc after the script
  }
  {  // the blank, not the key that opened the view, is the last key at the first idle
    ExitOnEnter fn{rt, {}};
    a.user_fn = std::ref(fn);
    rt.kb.set_lastkey(key::kEnter);
    rt.kb.keyboard(" ");
    edit(a, {});
    EXPECT_EQ(rt.kb.lastkey(), 27);
  }
}

TEST_F(EditorTest, UserFunctionGetsChangedModeAndCanActForKeys) {
  MemoArgs a = window("abc");
  std::vector<int> modes;
  a.user_fn = [&](int mode, int, int) {
    modes.push_back(mode);
    // The returned code is carried out as if that key had been pressed, and it also becomes the
    // last key, as the 23 below shows.
    if (mode == 2 && rt.kb.lastkey() == key::fkey(5)) return int{key::kCtrlW};
    return 0;
  };
  EXPECT_EQ(edit(a, {key::fkey(5), 'x', key::fkey(5)}), "xabc");
  EXPECT_EQ(rt.kb.lastkey(), 23);
  // After the start call F5 comes with mode 1, as nothing is changed yet, and with mode 2 after
  // the x. The x itself is the editor's own key and makes no call. There is no 0, because a key
  // was waiting each time.
  EXPECT_EQ(modes, (std::vector<int>{3, 1, 2}));
}

TEST_F(EditorTest, HelpSeesMemoeditAndNoField) {
  std::string proc, var = "unset";
  rt.kb.set_readvar("NEWFILENAM");
  rt.kb.set_help_handler([&](const std::string& p, int, const std::string& v) {
    proc = p;
    var = v;
  });
  MemoArgs a = window("a");
  // While the editor runs, help sees its name and an empty field. Both are put back at the end, so
  // the field set by the caller is there again.
  edit(a, {key::kF1, key::kEsc});
  EXPECT_EQ(proc, "MEMOEDIT");
  EXPECT_EQ(var, "");
  EXPECT_EQ(rt.kb.readvar(), "NEWFILENAM");
  EXPECT_EQ(rt.kb.current_proc(), "");
}

TEST_F(EditorTest, LargestTextMovesToTheEnd) {
  std::string text;
  int n = 0;
  // Stops 80 bytes early, which leaves room for one more line of about 35 bytes and the closing
  // words below the limit checked next.
  while (text.size() < 65500 - 80)
    text += "This is line " + std::to_string(++n) + " of a long text.\r\n";
  text += "the end";
  ASSERT_LE(text.size(), 65500u);
  MemoArgs a = window(text);
  a.line_length = 75;
  std::vector<int> keys;
  // The text has about 1900 lines, so both 200 pages of some 20 rows and the 3000 Ups below run
  // past its ends. The keys left over there must change nothing.
  for (int i = 0; i < 200; ++i) keys.push_back(key::kPgDn);
  keys.push_back(key::kEnd);
  keys.push_back('!');
  for (int i = 0; i < 3000; ++i) keys.push_back(key::kUp);
  keys.push_back(key::kHome);
  keys.push_back('^');
  keys.push_back(key::kCtrlW);
  const std::string out = edit(a, keys);
  // Compared without hardcr(): the lines are shorter than 75 and end in CR LF, so loading them
  // puts in no soft breaks.
  EXPECT_EQ(out, "^" + text + "!");
  EXPECT_EQ(row(2, 2, 14), "^This is line ");

  MemoArgs v = window(text);
  v.editable = false;
  edit(v, {key::kCtrlEnd, key::kEsc});
  EXPECT_EQ(row(22, 2, 7), "the end");
}

}  // namespace
}  // namespace tavimo
