/*
 * Copies the undeleted records of the open table into memory as decoded text and lets the user
 * move through that copy. dbedit checks the table and builds a Browse, whose constructor reads the
 * records once and puts the table back at its top; run then alternates draw and a key wait until
 * an ending key comes. Movement keys change row and column indexes, and the head of the loop pulls
 * the view back around them before the next draw. Names, widths and the cells of a row share one
 * column index.
 */
#include "runtime/widgets/dbedit.hh"

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"

namespace tavimo {

namespace {

constexpr int kHeadRow = 0;
constexpr int kFirstRow = 2;
constexpr int kPage = kRows - kFirstRow;
constexpr int kSep = 3;  // " │ " between columns

class Browse {
 public:
  explicit Browse(Runtime& rt) : rt_(rt) {
    for (const FieldDesc& f : rt.table.fields()) {
      const std::u32string name = decode_text(f.name);
      names_.push_back(name);
      // Room for the heading as well as the data, and at least 1: a field of width 3 named AMOUNT
      // gets 6.
      widths_.push_back(std::max<int>({1, f.width, static_cast<int>(name.size())}));
    }
    // A view of the records as they are now: shared tables change under us, and a snapshot
    // keeps the rows steady while the user scrolls.
    for (rt.table.go_top(); !rt.table.eof(); rt.table.skip(1)) {
      if (rt.table.deleted()) continue;
      std::vector<std::u32string> row;
      for (const FieldDesc& f : rt.table.fields()) row.push_back(decode_text(rt.table.get(f.name)));
      rows_.push_back(std::move(row));
    }
    rt.table.go_top();
  }

  void run();

 private:
  int n() const { return static_cast<int>(rows_.size()); }
  int ncols() const { return static_cast<int>(widths_.size()); }
  // Whether column c fits wholly on the screen when the view starts at first_col_.
  bool fits(int c) const;
  void draw();
  void cell(int row, int x, std::u32string text, int width, Attr attr);

  Runtime& rt_;
  std::vector<std::u32string> names_;
  std::vector<int> widths_;
  std::vector<std::vector<std::u32string>> rows_;
  int cur_ = 0, top_ = 0;
  int col_ = 0, first_col_ = 0;
};

bool Browse::fits(int c) const {
  int x = 0;
  for (int i = first_col_; i < c; ++i) x += widths_[static_cast<size_t>(i)] + kSep;
  // With first_col_ 0 and widths 10 and 5, column 1 starts at 10 + 3 = 13 and needs 18 screen
  // columns.
  return x + widths_[static_cast<size_t>(c)] <= kCols;
}

void Browse::cell(int row, int x, std::u32string text, int width, Attr attr) {
  // Pads short text and cuts long text, so a cell covers exactly its column: at width 6, ABC gains
  // three blanks.
  text.resize(static_cast<size_t>(width), U' ');
  rt_.screen.put(row, x, std::u32string_view(text), attr);
}

void Browse::draw() {
  const Attr std_attr = rt_.colors.standard;
  rt_.screen.clear(std_attr);
  int x = 0;
  for (int c = first_col_; c < ncols() && x < kCols; ++c) {
    const size_t ci = static_cast<size_t>(c);
    const int w = widths_[ci];
    cell(kHeadRow, x, names_[ci], w, std_attr);
    rt_.screen.put(kHeadRow + 1, x, std::u32string(static_cast<size_t>(w), U'═'), std_attr);
    for (int r = 0; r < kPage && top_ + r < n(); ++r) {
      const int i = top_ + r;
      const Attr a = i == cur_ && c == col_ ? rt_.colors.enhanced : std_attr;
      cell(kFirstRow + r, x, rows_[static_cast<size_t>(i)][ci], w, a);
    }
    x += w;
    if (c + 1 < ncols() && x < kCols) {
      rt_.screen.put(kHeadRow, x, std::u32string_view(U" │ "), std_attr);
      rt_.screen.put(kHeadRow + 1, x, std::u32string_view(U"═╪═"), std_attr);
      for (int r = 0; r < kPage && top_ + r < n(); ++r) {
        rt_.screen.put(kFirstRow + r, x, std::u32string_view(U" │ "), std_attr);
      }
    }
    x += kSep;
  }
  // With no records the cursor rests where the first row would be.
  rt_.screen.move(n() == 0 ? kFirstRow : kFirstRow + cur_ - top_, 0);
}

void Browse::run() {
  for (;;) {
    // Keep the current row and column on the screen.
    top_ = std::clamp(top_, std::max(0, cur_ - kPage + 1), cur_);
    // Going left, the view starts at the chosen column. Going right, the loop below drops columns
    // from the left until it fits, and stops at the column itself, so one wider than the screen
    // still shows.
    if (col_ < first_col_) first_col_ = col_;
    while (col_ > first_col_ && !fits(col_)) ++first_col_;
    draw();
    const int k = rt_.kb.wait_key();
    // Stays 0 with no records, so Down and End cannot take cur_ to -1.
    const int last = std::max(0, n() - 1);
    switch (k) {
      case key::kEnter:
      case key::kEsc:
      case key::kHangup:
        return;
      case key::kUp:
        cur_ = std::max(0, cur_ - 1);
        break;
      case key::kDown:
        cur_ = std::min(last, cur_ + 1);
        break;
      case key::kPgUp:
        cur_ = std::max(0, cur_ - kPage);
        top_ = std::max(0, top_ - kPage);
        break;
      case key::kPgDn:
        cur_ = std::min(last, cur_ + kPage);
        // The view moves with the cursor, which keeps its screen row until the end nears. With
        // pages of 20 and 50 records, cur_ 5 and top_ 0 become 25 and 20, then 45 and 30.
        top_ = std::min(std::max(0, n() - kPage), top_ + kPage);
        break;
      case key::kHome:
      case key::kCtrlHome:
      case key::kCtrlPgUp:
        cur_ = 0;
        break;
      case key::kEnd:
      case key::kCtrlEnd:
        cur_ = last;
        break;
      case key::kLeft:
        col_ = std::max(0, col_ - 1);
        break;
      case key::kRight:
        col_ = std::min(std::max(0, ncols() - 1), col_ + 1);
        break;
      default:
        break;
    }
  }
}

}  // namespace

void dbedit(Runtime& rt) {
  if (!rt.table.is_open()) return;
  ProcScope scope(rt.kb, "DBEDIT");
  Browse browse(rt);
  browse.run();
}

}  // namespace tavimo
