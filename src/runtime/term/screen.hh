// The screen model: 25 rows of 80 cells, a cursor and a current colour. Every screen of the
// program writes here; a Terminal renders it. A screen print and save/restore copy this model.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/term/color.hh"
#include "runtime/text/decode.hh"

namespace tavimo {

inline constexpr int kRows = 25;
inline constexpr int kCols = 80;

struct Cell {
  char32_t ch = U' ';
  Attr attr{};
  bool operator==(const Cell&) const = default;
};

// A rectangular copy of part of the screen (or all of it), for save and restore.
struct ScreenArea {
  int top = 0, left = 0, bottom = -1, right = -1;
  std::vector<Cell> cells;
};

class Screen {
 public:
  Screen();

  const Cell& at(int row, int col) const { return cells_[((row + first_) % kRows) * kCols + col]; }
  // Text of one row (trailing blanks kept), as UTF-8.
  std::string row_text(int row) const;

  // Writes text (UTF-8; control characters are stored as code-page-437 glyphs) at row, col
  // in `attr`; the part beyond column 79 is cut. The cursor goes after the text (it may stand
  // at column 80, which the next write wraps to nothing). Out-of-range positions write nothing.
  void put(int row, int col, std::u32string_view text, Attr attr);
  void put(int row, int col, std::string_view utf8, Attr attr);
  // As put() for text of printable ASCII only (is_plain_ascii), without decoding it.
  void put_ascii(int row, int col, std::string_view ascii, Attr attr);

  // Clears everything to blanks in `attr`; cursor to 0,0.
  void clear(Attr attr);
  // Clears from row,col to the end of that line, or to the end of the screen.
  void clear_eol(int row, int col, Attr attr);
  void clear_eos(int row, int col, Attr attr);
  // Clears the rectangle top..bottom, left..right (inclusive).
  void clear_area(int top, int left, int bottom, int right, Attr attr);

  // Draws a box with 8 frame characters (top-left, top, top-right, right, bottom-right,
  // bottom, bottom-left, left) and fills the inside with `fill` unless fill is 0.
  void box(int top, int left, int bottom, int right, std::u32string_view frame8, Attr attr,
           char32_t fill = 0);
  // Single-line frame.
  static constexpr std::u32string_view kSingleFrame = U"┌─┐│┘─└│";
  static constexpr std::u32string_view kDoubleFrame = U"╔═╗║╝═╚║";

  // Scrolls the rectangle up by n rows (n = 0 clears it); the new rows are blank in `attr`.
  void scroll(int top, int left, int bottom, int right, int n, Attr attr);

  ScreenArea save(int top = 0, int left = 0, int bottom = kRows - 1, int right = kCols - 1) const;
  void restore(const ScreenArea& area);

  int row() const { return row_; }
  int col() const { return col_; }
  void move(int row, int col);
  bool cursor_visible() const { return cursor_visible_; }
  void set_cursor_visible(bool on) { cursor_visible_ = on; }

  // Bumped by every change; a Terminal redraws only when it moved.
  unsigned long generation() const { return generation_; }

  // A child process has written to the terminal: what it shows is no longer what was last
  // drawn. Every cell is foreign until the program writes it again; only then does the
  // terminal show the model's cell there. Scrolling whole rows moves the foreign cells along,
  // as a console moves what is on it.
  void mark_foreign();
  bool foreign(int row, int col) const { return foreign_[row * kCols + col]; }
  // Changes with every mark_foreign().
  unsigned long foreign_epoch() const { return foreign_epoch_; }
  // The scrolls of whole rows since mark_foreign() that moved foreign cells, with the
  // generation each one made; a terminal repeats them on what it shows.
  struct RowScroll {
    unsigned long generation;
    int top, bottom, n;
  };
  const std::vector<RowScroll>& foreign_scrolls() const { return foreign_scrolls_; }

 private:
  void touch() { ++generation_; }
  // The program writes cell i: it is no longer foreign.
  void own(int i) {
    if (foreign_count_ > 0 && foreign_[i]) {
      foreign_[i] = false;
      --foreign_count_;
    }
  }
  void own_area(int top, int left, int bottom, int right);
  void move_foreign(int top, int left, int bottom, int right, int n);
  // The cells of put() and put_ascii(): `shown` gives what a character of the text shows.
  template <class Text, class Shown>
  void put_cells(int row, int col, const Text& text, Shown shown, Attr attr);
  Cell& cell(int row, int col) { return cells_[((row + first_) % kRows) * kCols + col]; }
  // Row r of the screen is row (r + first_) % kRows of cells_: a full-screen scroll only
  // turns first_.
  std::array<Cell, kRows * kCols> cells_{};
  int first_ = 0;
  std::array<bool, kRows * kCols> foreign_{};
  int foreign_count_ = 0;
  unsigned long foreign_epoch_ = 0;
  std::vector<RowScroll> foreign_scrolls_;
  int row_ = 0, col_ = 0;
  bool cursor_visible_ = true;
  unsigned long generation_ = 0;
};

}  // namespace tavimo
