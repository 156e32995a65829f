/*
 * Runs a scrolling list in a window until an entry is chosen or the list is abandoned. The Chooser
 * fits the window to the screen and the entries to its width, then run() repeats: draw, take a
 * key, move the highlight or ask the user function. Positions are 0-based inside and 1-based in
 * results, which leaves 0 free for abandoning. Once a user function is given, Home, End, Enter,
 * Esc and letters go to it instead of being handled here.
 */
#include "runtime/widgets/achoice.hh"

#include <algorithm>
#include <cctype>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"

namespace tavimo {

namespace {

class Chooser {
 public:
  Chooser(Runtime& rt, int top, int left, int bottom, int right,
          const std::vector<std::string>& items, const AChoiceUserFn& user_fn, int first,
          int win_row)
      : rt_(rt), user_fn_(user_fn) {
    top_row_ = std::clamp(top, 0, kRows - 1);
    left_col_ = std::clamp(left, 0, kCols - 1);
    // The bottom is held at or below the top, so the height is at least 1: top 5 with bottom 3
    // gives one row.
    height_ = std::clamp(bottom, top_row_, kRows - 1) - top_row_ + 1;
    width_ = std::clamp(right, left_col_, kCols - 1) - left_col_ + 1;
    for (const std::string& item : items) {
      if (item.empty()) break;
      std::u32string shown = decode_text(item);
      // Cuts or pads to the exact width, so drawing an entry covers its whole row and the letter
      // search can read character 0.
      shown.resize(static_cast<size_t>(width_), U' ');
      shown_.push_back(std::move(shown));
    }
    n_ = static_cast<int>(shown_.size());
    // With an empty list and a positive `first` this gives -1, which run() never uses because it
    // returns at once.
    cur_ = first <= 0 ? 0 : std::min(first, n_) - 1;
    const int wr = std::clamp(win_row, 0, height_ - 1);
    // With 10 entries in 4 rows and `win_row` 1, `first` 5 starts the window at index 3, while
    // `first` 10 would start it at 8 and is held at 6.
    first_shown_ = std::clamp(cur_ - wr, 0, max_first());
  }

  int run();

 private:
  int max_first() const { return std::max(0, n_ - height_); }
  void draw();
  // Moves the highlight by `delta` (a page moves the window along); false when it stands at
  // that end already.
  bool move(int delta);
  // Scrolls just far enough to bring the entry into the window. `i` must be a valid index.
  void go_to(int i) {
    cur_ = i;
    if (cur_ < first_shown_) first_shown_ = cur_;
    if (cur_ >= first_shown_ + height_) first_shown_ = cur_ - height_ + 1;
  }
  // The user function's answer: 0 abandon, 1 choose, anything else carry on. -1 carries on.
  int ask(int mode) {
    // run() leaves on any result from 0 up, so -1 is what keeps the loop going.
    const int r = user_fn_(mode, cur_ + 1, cur_ - first_shown_);
    if (r == 0) return 0;
    if (r == 1) return cur_ + 1;
    return -1;
  }

  Runtime& rt_;
  // Only a reference: the function passed in must live as long as the chooser.
  const AChoiceUserFn& user_fn_;
  int top_row_, left_col_, height_, width_;
  std::vector<std::u32string> shown_;
  int n_ = 0;
  int cur_ = 0;
  int first_shown_ = 0;
};

void Chooser::draw() {
  const std::u32string blank(static_cast<size_t>(width_), U' ');
  for (int r = 0; r < height_; ++r) {
    const int i = first_shown_ + r;
    if (i < n_) {
      rt_.screen.put(top_row_ + r, left_col_, std::u32string_view(shown_[static_cast<size_t>(i)]),
                     i == cur_ ? rt_.colors.enhanced : rt_.colors.standard);
    } else {
      rt_.screen.put(top_row_ + r, left_col_, std::u32string_view(blank), rt_.colors.standard);
    }
  }
  rt_.screen.move(top_row_ + cur_ - first_shown_, left_col_);
}

bool Chooser::move(int delta) {
  const int target = std::clamp(cur_ + delta, 0, n_ - 1);
  if (target == cur_) return false;
  // A page shifts the window with the highlight: with 20 entries in 5 rows, PgDn from index 2
  // shows 5 to 9 and highlights 7, still on row 2. In a one-row window the page is a single step
  // and go_to does the scrolling.
  if (delta > 1 || delta < -1) first_shown_ = std::clamp(first_shown_ + delta, 0, max_first());
  go_to(target);
  return true;
}

int Chooser::run() {
  if (n_ == 0) return 0;
  bool moved = false;
  for (;;) {
    draw();
    int k = rt_.kb.inkey();
    if (k == key::kNone || k == key::kResize) {
      // The idle call comes once after a move, and only when inkey brings no key, so a run of
      // queued arrows is worked off without calls in between.
      if (user_fn_ && moved) {
        moved = false;
        if (const int r = ask(0); r >= 0) return r;
        draw();
      }
      k = rt_.kb.wait_key();
    }
    if (k == key::kNone || k == key::kResize) continue;
    if (k == key::kHangup) return 0;
    moved = false;
    int delta = 0;
    switch (k) {
      case key::kUp:
        delta = -1;
        break;
      case key::kDown:
        delta = 1;
        break;
      case key::kPgUp:
        delta = -height_;
        break;
      case key::kPgDn:
        delta = height_;
        break;
      default:
        break;
    }
    if (delta != 0) {
      if (move(delta)) {
        moved = true;
      } else if (user_fn_) {
        // Reached only when the highlight already stood at that end. Without a user function the
        // key does nothing.
        if (const int r = ask(delta < 0 ? 1 : 2); r >= 0) return r;
      }
      continue;
    }
    if (user_fn_) {
      if (const int r = ask(3); r >= 0) return r;
      continue;
    }
    switch (k) {
      case key::kHome:
        go_to(0);
        break;
      case key::kEnd:
        go_to(n_ - 1);
        break;
      case key::kEnter:
        return cur_ + 1;
      case key::kEsc:
        return 0;
      default:
        // A character moves to the next entry that begins with it, either case.
        if (key::has_char(k) && k < 0x80) {
          const auto lower = [](char32_t c) {
            return c < 0x80 ? std::tolower(static_cast<int>(c)) : c;
          };
          // Starts behind the current entry and wraps round, trying the current one last: with 3
          // entries and the highlight on index 2 the order is 0, 1, 2.
          for (int step = 1; step <= n_; ++step) {
            const int i = (cur_ + step) % n_;
            if (static_cast<int>(lower(shown_[static_cast<size_t>(i)][0])) == std::tolower(k)) {
              go_to(i);
              break;
            }
          }
        }
        break;
    }
  }
}

}  // namespace

int achoice(Runtime& rt, int top, int left, int bottom, int right,
            const std::vector<std::string>& items, const AChoiceUserFn& user_fn, int first,
            int win_row) {
  ProcScope scope(rt.kb, "ACHOICE");
  Chooser chooser(rt, top, left, bottom, right, items, user_fn, first, win_row);
  return chooser.run();
}

}  // namespace tavimo
