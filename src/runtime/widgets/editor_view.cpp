/*
 * Maps a rectangle of the screen onto part of an EditorLayout. The constructor fixes the
 * rectangle, start picks the first line and column shown, and draw scrolls as far as the cursor
 * requires before painting each row and placing the screen cursor. The layout is read and not
 * changed; scrolling lives in top_ and hs_.
 */
#include "runtime/widgets/editor_view.hh"

#include <algorithm>
#include <string>

#include "runtime/runtime.hh"
#include "runtime/text/decode.hh"

namespace tavimo::memo {

namespace {

// What the window shows for a character: control characters as their code-page-437 glyphs.
char32_t shown(char32_t c) {
  // This affects the display alone; the layout keeps the original character.
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
    return cp437_to_unicode(static_cast<unsigned char>(c));
  }
  return c;
}

}  // namespace

EditorView::EditorView(const MemoArgs& a) {
  top_row_ = std::clamp(a.top, 0, kRows - 1);
  // Bottom cannot lie above top, nor right before left, so the window has at least one row and one
  // column.
  const int bottom = std::clamp(a.bottom, top_row_, kRows - 1);
  left_col_ = std::clamp(a.left, 0, kCols - 1);
  const int right = std::clamp(a.right, left_col_, kCols - 1);
  height_ = bottom - top_row_ + 1;
  width_ = right - left_col_ + 1;
}

void EditorView::start(const EditorLayout& text, int win_row, int win_col) {
  const size_t cl = text.line(), cc = text.col();
  const size_t wr = static_cast<size_t>(std::clamp(win_row, 0, height_ - 1));
  const size_t wc = static_cast<size_t>(std::clamp(win_col, 0, width_ - 1));
  top_ = cl >= wr ? cl - wr : 0;
  hs_ = cc >= wc ? cc - wc : 0;
  ensure_visible(text);
}

void EditorView::ensure_visible(const EditorLayout& text) {
  const size_t cl = text.line(), cc = text.col();
  if (cl < top_) top_ = cl;
  if (cl >= top_ + static_cast<size_t>(height_)) top_ = cl - static_cast<size_t>(height_) + 1;
  if (cc < hs_) hs_ = cc;
  if (cc >= hs_ + static_cast<size_t>(width_)) hs_ = cc - static_cast<size_t>(width_) + 1;
}

void EditorView::draw(Runtime& rt, const EditorLayout& text) {
  ensure_visible(text);
  const std::vector<EditorLine>& lines = text.lines();
  std::u32string row;
  for (int r = 0; r < height_; ++r) {
    // Starting from blanks wipes what an earlier draw left beyond short lines and below the text.
    row.assign(static_cast<size_t>(width_), U' ');
    const size_t li = top_ + static_cast<size_t>(r);
    if (li < lines.size()) {
      const std::u32string& s = lines[li].s;
      for (size_t c = 0; c < static_cast<size_t>(width_) && hs_ + c < s.size(); ++c) {
        row[c] = shown(s[hs_ + c]);
      }
    }
    rt.screen.put(top_row_ + r, left_col_, std::u32string_view(row), rt.colors.standard);
  }
  rt.screen.move(top_row_ + static_cast<int>(text.line() - top_),
                 left_col_ + static_cast<int>(text.col() - hs_));
}

}  // namespace tavimo::memo
