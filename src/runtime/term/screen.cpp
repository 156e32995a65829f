#include "runtime/term/screen.hh"

#include <algorithm>

#include "runtime/text/decode.hh"

namespace tavimo {

Screen::Screen() {
  cells_.fill(Cell{});
}

std::string Screen::row_text(int row) const {
  if (row < 0 || row >= kRows) return {};
  std::u32string line;
  line.reserve(kCols);
  for (int c = 0; c < kCols; ++c) line += at(row, c).ch;
  return to_utf8(line);
}

template <class Text, class Shown>
void Screen::put_cells(int row, int col, const Text& text, Shown shown, Attr attr) {
  if (row < 0 || row >= kRows || col < 0 || col > kCols) return;
  // A row is one run of cells_ (only whole rows turn round).
  Cell* line = &cell(row, 0);
  const int end = col + static_cast<int>(std::min<size_t>(text.size(), size_t(kCols - col)));
  // Member by member: a whole Cell built and copied compiles to a slow unaligned load.
  for (int c = col; c < end; ++c) {
    line[c].ch = shown(text[size_t(c - col)]);
    line[c].attr = attr;
  }
  own_area(row, col, row, end - 1);
  row_ = row;
  col_ = end;
  touch();
}

void Screen::put(int row, int col, std::u32string_view text, Attr attr) {
  put_cells(row, col, text, displayable, attr);
}

void Screen::put_ascii(int row, int col, std::string_view ascii, Attr attr) {
  put_cells(
      row, col, ascii, [](char b) { return char32_t(b); }, attr);
}

void Screen::put(int row, int col, std::string_view utf8, Attr attr) {
  if (is_plain_ascii(utf8)) {
    put_ascii(row, col, utf8, attr);
    return;
  }
  put(row, col, std::u32string_view(decode_text(utf8)), attr);
}

void Screen::clear(Attr attr) {
  cells_.fill(Cell{U' ', attr});
  own_area(0, 0, kRows - 1, kCols - 1);
  row_ = col_ = 0;
  touch();
}

void Screen::clear_area(int top, int left, int bottom, int right, Attr attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) cell(r, c) = Cell{U' ', attr};
  own_area(top, left, bottom, right);
  touch();
}

void Screen::own_area(int top, int left, int bottom, int right) {
  // Spares the walk over the rectangle in the usual case, when no child process output is left on
  // the screen.
  if (foreign_count_ == 0) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) own(r * kCols + c);
}

void Screen::mark_foreign() {
  foreign_.fill(true);
  foreign_count_ = kRows * kCols;
  ++foreign_epoch_;
  // The logged scrolls apply to the earlier foreign content; repeating them on the new content
  // would shift it wrongly.
  foreign_scrolls_.clear();
}

void Screen::clear_eol(int row, int col, Attr attr) {
  if (row < 0 || row >= kRows) return;
  clear_area(row, col, row, kCols - 1, attr);
  move(row, col);
}

void Screen::clear_eos(int row, int col, Attr attr) {
  // Without this check row -1 would reach the second clear_area as top 0 and blank the whole
  // screen.
  if (row < 0 || row >= kRows) return;
  clear_area(row, col, row, kCols - 1, attr);
  clear_area(row + 1, 0, kRows - 1, kCols - 1, attr);
  move(row, col);
}

void Screen::box(int top, int left, int bottom, int right, std::u32string_view frame8, Attr attr,
                 char32_t fill) {
  if (top > bottom || left > right) return;
  // A short frame string is completed glyph by glyph from the single frame: three characters
  // change only the top edge and its corners.
  char32_t f[8];
  for (int i = 0; i < 8; ++i)
    f[i] = static_cast<size_t>(i) < frame8.size() ? frame8[i] : kSingleFrame[i];
  // A ninth character, as in the classic frame strings, is the fill.
  if (fill == 0 && frame8.size() > 8) fill = frame8[8];
  // Clips cell by cell, so a box that is partly off the screen still shows the part that fits.
  auto set = [&](int r, int c, char32_t ch) {
    if (r >= 0 && r < kRows && c >= 0 && c < kCols) {
      cell(r, c) = Cell{displayable(ch), attr};
      own(r * kCols + c);
    }
  };
  for (int c = left + 1; c < right; ++c) {
    set(top, c, f[1]);
    // In a box of one row the top glyph stays; the same goes for the right glyph in a box of one
    // column.
    if (bottom != top) set(bottom, c, f[5]);
  }
  for (int r = top + 1; r < bottom; ++r) {
    set(r, right, f[3]);
    if (left != right) set(r, left, f[7]);
  }
  set(top, left, f[0]);
  set(top, right, f[2]);
  set(bottom, right, f[4]);
  set(bottom, left, f[6]);
  if (fill != 0) {
    for (int r = top + 1; r < bottom; ++r)
      for (int c = left + 1; c < right; ++c) set(r, c, fill);
  }
  move(top + 1, left + 1);
  touch();
}

void Screen::scroll(int top, int left, int bottom, int right, int n, Attr attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (n == 0 || n >= height || -n >= height) {
    clear_area(top, left, bottom, right, attr);
    return;
  }
  // Row pieces are moved whole: a listing scrolls once per line it shows.
  const int width = right - left + 1;
  auto at = [&](int r) { return &cell(r, left); };
  // Member by member: a copy of a whole Cell here compiles to a slow unaligned load.
  auto blank = [&](int r) {
    for (Cell* c = at(r); c != at(r) + width; ++c) {
      c->ch = U' ';
      c->attr = attr;
    }
  };
  if (n > 0 && top == 0 && bottom == kRows - 1 && width == kCols) {
    // The whole screen: the rows turn round instead of moving.
    first_ = (first_ + n) % kRows;
    for (int r = bottom - n + 1; r <= bottom; ++r) blank(r);
  } else if (n > 0) {
    for (int r = top; r + n <= bottom; ++r) std::copy_n(at(r + n), width, at(r));
    for (int r = bottom - n + 1; r <= bottom; ++r) blank(r);
  } else {
    const int m = -n;
    for (int r = bottom; r - m >= top; --r) std::copy_n(at(r - m), width, at(r));
    for (int r = top; r < top + m; ++r) blank(r);
  }
  touch();
  move_foreign(top, left, bottom, right, n);
}

void Screen::move_foreign(int top, int left, int bottom, int right, int n) {
  if (foreign_count_ == 0) return;
  // A terminal can only move whole rows; the log stays short however long the program
  // scrolls without writing the foreign cells.
  constexpr size_t kMaxScrolls = 1024;
  // When the scroll cannot be logged, its cells are taken over instead, and the terminal shows the
  // model there.
  if (left != 0 || right != kCols - 1 || foreign_scrolls_.size() >= kMaxScrolls) {
    own_area(top, left, bottom, right);
    return;
  }
  // Reading from a copy lets one loop serve both directions. Rows whose source lies outside the
  // rectangle are the new blank ones and become the program's own.
  auto was = foreign_;
  for (int r = top; r <= bottom; ++r) {
    int from = r + n;
    for (int c = 0; c < kCols; ++c)
      foreign_[r * kCols + c] = from >= top && from <= bottom && was[from * kCols + c];
  }
  // Flags that scrolled out of the rectangle are gone, so the count is taken afresh.
  foreign_count_ = static_cast<int>(std::count(foreign_.begin(), foreign_.end(), true));
  foreign_scrolls_.push_back({generation_, top, bottom, n});
}

ScreenArea Screen::save(int top, int left, int bottom, int right) const {
  ScreenArea a;
  a.top = std::max(top, 0);
  a.left = std::max(left, 0);
  a.bottom = std::min(bottom, kRows - 1);
  a.right = std::min(right, kCols - 1);
  // Cells are stored row by row, the order restore() relies on. A rectangle wholly off the screen
  // gives an empty copy, which restore() ignores.
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) a.cells.push_back(at(r, c));
  return a;
}

void Screen::restore(const ScreenArea& a) {
  if (a.bottom < a.top || a.right < a.left) return;
  size_t width = static_cast<size_t>(a.right - a.left + 1);
  // The cell count must match the rectangle before the loop below indexes a.cells without checks.
  // The cursor is not part of the copy and stays where it is.
  if (a.cells.size() != width * static_cast<size_t>(a.bottom - a.top + 1)) return;
  if (a.top < 0 || a.left < 0 || a.bottom >= kRows || a.right >= kCols) return;
  size_t i = 0;
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) cell(r, c) = a.cells[i++];
  own_area(a.top, a.left, a.bottom, a.right);
  touch();
}

void Screen::move(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  col_ = std::clamp(col, 0, kCols);
  touch();
}

}  // namespace tavimo
