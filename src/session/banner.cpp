/*
 * Builds the banner one screen row at a time, joining that row of every glyph and writing the
 * finished line with a single call.
 */
#include "session/banner.hh"

#include <array>
#include <string>

#include "runtime/runtime.hh"

namespace tavimo {

namespace {

// Each letter is three columns wide; '#' stands for the letter itself.
struct Glyph {
  char letter;
  std::array<const char*, 5> rows;
};

// Letters appear in this order, and every row string must be three characters wide to keep the
// columns aligned.
constexpr std::array<Glyph, 6> kWord = {{
    {'T', {"###", " # ", " # ", " # ", " # "}},
    {'A', {" # ", "# #", "###", "# #", "# #"}},
    {'V', {"# #", "# #", "# #", "# #", " # "}},
    {'I', {"###", " # ", " # ", " # ", "###"}},
    {'M', {"# #", "###", "# #", "# #", "# #"}},
    {'O', {"###", "# #", "# #", "# #", "###"}},
}};

}  // namespace

void draw_banner(Runtime& rt) {
  for (int r = 0; r < 5; ++r) {
    std::string line;
    for (size_t i = 0; i < kWord.size(); ++i) {
      if (i > 0) line += ' ';
      // Row 0 of the first two glyphs gives "TTT", a gap, then " A ".
      for (const char* p = kWord[i].rows[r]; *p; ++p) line += *p == '#' ? kWord[i].letter : ' ';
    }
    rt.say(r, kBannerCol, line);
  }
}

}  // namespace tavimo
