#include <gtest/gtest.h>

#include "runtime/term/color.hh"
#include "runtime/term/screen.hh"

namespace tavimo {
namespace {

// n cells of a row from col, as UTF-8.
std::string cells(const Screen& s, int row, int col, int n) {
  // Collects code points first and encodes once, so n counts cells. Cutting row_text() with
  // substr() counts bytes and would split glyphs such as the box lines, which take three bytes
  // each in UTF-8.
  std::u32string out;
  for (int c = col; c < col + n; ++c) out += s.at(row, c).ch;
  return to_utf8(out);
}

struct PairCase {
  const char* text;
  Attr want;
};

TEST(ColorTest, PairNotation) {
  // The base has values no case would produce by accident, so a 3 or a 5 in a result can be traced
  // to it: "n" sets only the foreground and keeps background 5, while "/b" keeps foreground 3.
  const Attr base{3, 5, false};
  // Letters add up in any order and + adds 8 to the foreground: BG is 3, so BG+ and GB+ both give
  // 11. A blank side next to the slash means 0, an unknown letter such as q keeps the base value,
  // and * leaves the colour as it is.
  const PairCase cases[] = {
      {"g/n", {2, 0}},
      {"G/R", {2, 4}},
      {"w/n", {7, 0}},
      {"n/w", {0, 7}},
      {"u/n", {7, 0, true}},
      {"W+/R", {15, 4}},
      {"BG+/R", {11, 4}},
      {"GB+/R", {11, 4}},
      {" /W", {0, 7}},
      {"GR+/R", {14, 4}},
      {"R/ ", {4, 0}},
      {"RB/B", {5, 1}},
      {"W+/ ", {15, 0}},
      {"W/ ", {7, 0}},
      {"n", {0, 5}},
      {"/b", {3, 1}},
      {"", base},
      {"q/r", {3, 4}},
      {"x/w", {0, 7}},
      {"w*/b", {7, 1}},
      {"i", {0, 7}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_color_pair(c.text, base), c.want) << c.text;
  }
}

TEST(ColorTest, SetupColourSets) {
  ColorSet cs;
  // Entries go by position: the second is enhanced and the fifth is unselected.
  cs.set("g/n,g/r,n,n,g/b");
  EXPECT_EQ(cs.standard, (Attr{2, 0}));
  EXPECT_EQ(cs.enhanced, (Attr{2, 4}));
  EXPECT_EQ(cs.border, (Attr{0, 0}));
  EXPECT_EQ(cs.unselected, (Attr{2, 1}));

  cs.set("w/n,n/w,n,n,u/n");
  EXPECT_EQ(cs.standard, (Attr{7, 0}));
  EXPECT_EQ(cs.enhanced, (Attr{0, 7}));
  EXPECT_EQ(cs.unselected, (Attr{7, 0, true}));

  // Missing entries keep what they were.
  cs.set(",r/b");
  // The empty first entry leaves the 7 on 0 set by the call before, so set() changes a colour set
  // in place and does not start from defaults.
  EXPECT_EQ(cs.standard, (Attr{7, 0}));
  EXPECT_EQ(cs.enhanced, (Attr{4, 1}));
}

TEST(ColorTest, SpecRoundTrips) {
  ColorSet cs;
  // All five pairs differ, so an entry that spec() drops or writes in the wrong place shows up in
  // the copy.
  cs.set("W+/R,BG+/R,GR/B,RB/G,u/n");
  ColorSet copy;
  copy.set(cs.spec());
  EXPECT_EQ(copy.standard, cs.standard);
  EXPECT_EQ(copy.enhanced, cs.enhanced);
  EXPECT_EQ(copy.border, cs.border);
  EXPECT_EQ(copy.background, cs.background);
  EXPECT_EQ(copy.unselected, cs.unselected);
}

TEST(Cp437Test, WholeTableIsDistinctAndDrawable) {
  EXPECT_EQ(cp437_to_unicode('A'), U'A');
  EXPECT_EQ(cp437_to_unicode(0x1B), U'←');
  EXPECT_EQ(cp437_to_unicode(0x7F), U'⌂');
  EXPECT_EQ(cp437_to_unicode(0xB1), U'▒');
  EXPECT_EQ(cp437_to_unicode(0xC4), U'─');
  EXPECT_EQ(cp437_to_unicode(0xC9), U'╔');
  EXPECT_EQ(cp437_to_unicode(0xDB), U'█');
  EXPECT_EQ(cp437_to_unicode(0x82), U'é');
  EXPECT_EQ(cp437_to_unicode(0xFF), U'\u00A0');
  // Every byte shows as a different character, and none is a control character.
  std::u32string seen;
  // Starts at 1, so byte 0 is outside this check. Byte 0xFF maps to U+00A0, the first code point
  // after the C1 controls, and therefore passes the range test below.
  for (int b = 1; b < 256; ++b) {
    char32_t c = cp437_to_unicode(static_cast<unsigned char>(b));
    EXPECT_FALSE(c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) << b;
    EXPECT_EQ(seen.find(c), std::u32string::npos) << b;
    seen += c;
  }
}

TEST(DecodeTextTest, Utf8ElseCp437AndControlGlyphs) {
  // C3 BC and C3 9F are the two-byte forms of ü and ß. The next case spells the same word with the
  // single bytes 81 and E1, which cannot start a UTF-8 sequence.
  EXPECT_EQ(decode_text("gr\xC3\xBC\xC3\x9F"), U"grüß");
  // Not valid UTF-8: every byte is code page 437.
  EXPECT_EQ(decode_text("gr\x81\xE1"), U"grüß");
  EXPECT_EQ(decode_text("\x1B[2J"), U"←[2J");
  EXPECT_EQ(decode_text("a\r\nb\x7F"), U"a♪◙b⌂");
  // The second argument names control characters to let through unchanged; without it CR and LF
  // turn into ♪ and ◙ as in the line above.
  EXPECT_EQ(decode_text("a\r\nb", U"\r\n"), U"a\r\nb");
  // C1 controls in valid UTF-8 are not passed on either.
  EXPECT_EQ(decode_text("\xC2\x9B"
                        "31m"),
            U"¢31m");
  // Overlong and surrogate forms are not UTF-8.
  EXPECT_EQ(decode_text("\xC0\xAF"), U"└»");
  // These three bytes would encode the surrogate U+D800. They are refused as a group and then read
  // one at a time, so three characters come out.
  EXPECT_EQ(decode_text("\xED\xA0\x80"), U"φáÇ");
}

TEST(Utf8Test, RoundTripAndReplacement) {
  // One character for each UTF-8 length: A takes one byte, é two, € three and 𝄞 four.
  std::u32string s = U"A€𝄞é";
  EXPECT_EQ(from_utf8(to_utf8(s)), s);
  // Unlike decode_text(), a bad byte here becomes U+FFFD and the text around it is kept. The
  // literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(from_utf8("a\xFF"
                      "b"),
            U"a\uFFFDb");
}

TEST(ScreenTest, PutMovesCursorAndCutsAtEdge) {
  Screen s;
  // Only five of the eight characters fit in columns 75 to 79. The cursor ends at 80, one past the
  // last column, and nothing wraps to row 4.
  s.put(3, 75, "abcdefgh", Attr{2, 0});
  EXPECT_EQ(s.row(), 3);
  EXPECT_EQ(s.col(), 80);
  EXPECT_EQ(s.row_text(3).substr(75), "abcde");
  EXPECT_EQ(s.row_text(4), std::string(80, ' '));
  EXPECT_EQ(s.at(3, 75).attr, (Attr{2, 0}));
  s.put(25, 0, "x", Attr{});
  s.put(-1, 0, "x", Attr{});
  s.put(0, -3, "x", Attr{});
  EXPECT_EQ(s.row_text(0), std::string(80, ' '));
}

TEST(ScreenTest, ControlCharactersAreStoredAsGlyphs) {
  Screen s;
  // The lone 0x9B makes the whole string invalid UTF-8, so it is read as code page 437. It fills
  // 19 cells, which leaves 9 blanks in the 28 compared.
  s.put(0, 0, "\x1B]0;owned\x07\x1B[31m\r\n\t\x9B", Attr{});
  EXPECT_EQ(cells(s, 0, 0, 28), to_utf8(U"←]0;owned•←[31m♪◙○¢") + std::string(9, ' '));
  for (int c = 0; c < kCols; ++c) {
    char32_t ch = s.at(0, c).ch;
    EXPECT_FALSE(ch < 0x20 || ch == 0x7F || (ch >= 0x80 && ch < 0xA0)) << c;
  }
  // This overload takes code points that are already decoded, so put() has to replace controls
  // here too: U+0085 shows as the glyph of byte 0x85.
  s.put(1, 0, std::u32string(U"\x1B\u0085"), Attr{});
  EXPECT_EQ(s.at(1, 0).ch, U'←');
  EXPECT_EQ(s.at(1, 1).ch, U'à');
}

// Printable ASCII skips decoding; the bytes at its edges must still decode as before.
TEST(ScreenTest, PlainAsciiShowsAsDecodedText) {
  struct Case {
    const char* text;
    bool plain;
  } cases[] = {
      {" az~", true},      {"a\x7F", false}, {"\x1F", false},
      {"\xC3\xA9", false}, {"\xE9", false},  {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_plain_ascii(c.text), c.plain) << c.text;
    Screen fast, decoded;
    fast.put(2, 3, std::string_view(c.text), Attr{2, 0});
    decoded.put(2, 3, std::u32string_view(decode_text(c.text)), Attr{2, 0});
    EXPECT_EQ(fast.save().cells, decoded.save().cells) << c.text;
    EXPECT_EQ(fast.col(), decoded.col()) << c.text;
  }
}

TEST(ScreenTest, ClearsAndCursor) {
  Screen s;
  for (int r = 0; r < kRows; ++r) s.put(r, 0, std::string(80, 'x'), Attr{});
  s.clear_eol(2, 10, Attr{});
  EXPECT_EQ(s.row_text(2), std::string(10, 'x') + std::string(70, ' '));
  EXPECT_EQ(s.row_text(3), std::string(80, 'x'));
  // Clears from column 5 to the end of row 20 and then every row below it, leaving row 19 alone.
  s.clear_eos(20, 5, Attr{1, 0});
  EXPECT_EQ(s.row_text(19), std::string(80, 'x'));
  EXPECT_EQ(s.row_text(20), std::string(5, 'x') + std::string(75, ' '));
  EXPECT_EQ(s.row_text(24), std::string(80, ' '));
  EXPECT_EQ(s.at(24, 79).attr, (Attr{1, 0}));
  s.clear(Attr{2, 0});
  EXPECT_EQ(s.row(), 0);
  EXPECT_EQ(s.col(), 0);
  EXPECT_EQ(s.at(12, 40), (Cell{U' ', Attr{2, 0}}));
}

TEST(ScreenTest, BoxSingleAndFramed) {
  Screen s;
  s.box(1, 0, 23, 79, Screen::kSingleFrame, Attr{});
  EXPECT_EQ(s.row_text(1), to_utf8(U"┌" + std::u32string(78, U'─') + U"┐"));
  EXPECT_EQ(s.row_text(12), to_utf8(U"│" + std::u32string(78, U' ') + U"│"));
  EXPECT_EQ(s.row_text(23), to_utf8(U"└" + std::u32string(78, U'─') + U"┘"));

  // The frame string runs clockwise from the top left corner: 1, 3, 5 and 7 are corners, 2 is the
  // top, 4 the right side, 6 the bottom and 8 the left. The last argument fills the inside.
  s.box(5, 10, 8, 14, U"12345678", Attr{15, 4}, U'▒');
  EXPECT_EQ(cells(s, 5, 10, 5), "12223");
  EXPECT_EQ(cells(s, 6, 10, 5), to_utf8(U"8▒▒▒4"));
  EXPECT_EQ(cells(s, 8, 10, 5), "76665");
  EXPECT_EQ(s.at(6, 11).attr, (Attr{15, 4}));
}

TEST(ScreenTest, ScrollAreaUp) {
  Screen s;
  for (int r = 0; r < 5; ++r) s.put(r, 0, std::string(10, static_cast<char>('a' + r)), Attr{});
  // The area is rows 1 to 3 and columns 2 to 5, both ends included. Row 1 takes cccc from row 2,
  // row 2 takes dddd from row 3, and row 3 is blanked there.
  s.scroll(1, 2, 3, 5, 1, Attr{});
  EXPECT_EQ(s.row_text(0).substr(0, 10), "aaaaaaaaaa");
  EXPECT_EQ(s.row_text(1).substr(0, 10), "bbccccbbbb");
  EXPECT_EQ(s.row_text(2).substr(0, 10), "ccddddcccc");
  EXPECT_EQ(s.row_text(3).substr(0, 10), "dd    dddd");
  EXPECT_EQ(s.row_text(4).substr(0, 10), "eeeeeeeeee");
  // A count of 0 clears the whole area instead of moving nothing.
  s.scroll(0, 0, 4, 9, 0, Attr{});
  EXPECT_EQ(s.row_text(0), std::string(80, ' '));
}

TEST(ScreenTest, ScrollAreaByTwoBothWays) {
  struct Case {
    int n;
    std::vector<std::string> rows;  // rows 0-5, columns 0-5
  } cases[] = {
      {2, {"aaaaaa", "bdddbb", "ceeecc", "d   dd", "e   ee", "ffffff"}},
      {-2,
       {"aaaaaa", "b   bb", "c   cc", "dbbbdd",
        "eccc"
        "ee",
        "ffffff"}},
  };
  for (const Case& c : cases) {
    Screen s;
    for (int r = 0; r < 6; ++r) s.put(r, 0, std::string(6, static_cast<char>('a' + r)), Attr{});
    s.scroll(1, 1, 4, 3, c.n, Attr{1, 0});
    for (int r = 0; r < 6; ++r)
      EXPECT_EQ(s.row_text(r).substr(0, 6), c.rows[r]) << c.n << " row " << r;
    // Freed rows take the given attribute: rows 3 and 4 after scrolling up, rows 1 and 2 after
    // scrolling down.
    EXPECT_EQ(s.at(c.n > 0 ? 4 : 1, 2).attr, (Attr{1, 0})) << c.n;
  }
}

TEST(ScreenTest, SaveAndRestore) {
  Screen s;
  s.put(10, 10, "keep me", Attr{2, 0});
  ScreenArea whole = s.save();
  // Covers row 10, columns 12 to 14, which hold "ep ". Restoring it over "overwritten" replaces
  // "erw" and gives "ovep ritten".
  ScreenArea part = s.save(10, 12, 10, 14);
  s.clear(Attr{});
  s.put(10, 10, "overwritten", Attr{4, 0});
  s.restore(part);
  EXPECT_EQ(s.row_text(10).substr(10, 11), "ovep ritten");
  s.restore(whole);
  EXPECT_EQ(s.row_text(10).substr(10, 11), "keep me    ");
  EXPECT_EQ(s.at(10, 10).attr, (Attr{2, 0}));
  // A damaged area changes nothing.
  ScreenArea bad = part;
  // The number of cells no longer fits the bounds stored with them.
  bad.cells.pop_back();
  s.restore(bad);
  EXPECT_EQ(s.row_text(10).substr(10, 11), "keep me    ");
}

TEST(ScreenTest, GenerationMovesOnChange) {
  Screen s;
  auto g = s.generation();
  s.put(0, 0, "x", Attr{});
  EXPECT_GT(s.generation(), g);
}

// After a child wrote to the terminal, a cell stays foreign until the program writes it;
// scrolling whole rows carries the foreign cells along and is logged for the terminal.
TEST(ScreenForeign, WritesOwnCellsAndRowScrollsMoveThem) {
  Screen s;
  s.put(24, 0, "before", Attr{});
  // Marks every cell, including those just written with "before".
  s.mark_foreign();
  EXPECT_TRUE(s.foreign(0, 0));
  EXPECT_TRUE(s.foreign(24, 79));
  s.put(24, 0, "ab", Attr{});
  EXPECT_FALSE(s.foreign(24, 0));
  EXPECT_FALSE(s.foreign(24, 1));
  EXPECT_TRUE(s.foreign(24, 2));
  s.scroll(0, 0, kRows - 1, kCols - 1, 1, Attr{});
  ASSERT_EQ(s.foreign_scrolls().size(), 1u);
  // The log entry carries the generation reached by the scroll itself, which ties it to a point in
  // the sequence of changes.
  EXPECT_EQ(s.foreign_scrolls()[0].generation, s.generation());
  EXPECT_EQ(s.foreign_scrolls()[0].n, 1);
  EXPECT_FALSE(s.foreign(23, 0));   // the written cells moved up
  EXPECT_TRUE(s.foreign(23, 2));    // and so did the foreign ones
  EXPECT_FALSE(s.foreign(24, 40));  // the new row is the program's
  // A scroll of part of the rows' width cannot be repeated: its cells become the program's.
  s.scroll(0, 0, 10, 40, 1, Attr{});
  // The log still has one entry. Column 40 is the last one inside the scrolled area, so 41 stays
  // foreign.
  EXPECT_EQ(s.foreign_scrolls().size(), 1u);
  EXPECT_FALSE(s.foreign(5, 40));
  EXPECT_TRUE(s.foreign(5, 41));
  unsigned long epoch = s.foreign_epoch();
  s.clear(Attr{});
  EXPECT_FALSE(s.foreign(5, 41));
  s.mark_foreign();
  // A new mark starts a new epoch and empties the log, as the earlier scrolls refer to the former
  // foreign contents.
  EXPECT_NE(s.foreign_epoch(), epoch);
  EXPECT_TRUE(s.foreign_scrolls().empty());
}

}  // namespace
}  // namespace tavimo
