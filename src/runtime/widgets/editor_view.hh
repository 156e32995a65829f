// The editor's window: where on the screen it sits, which part of the laid-out lines it
// shows (scrolled so that the cursor stays inside) and the drawing of that part.
#pragma once

#include <cstddef>

#include "runtime/widgets/editor_layout.hh"
#include "runtime/widgets/memoedit.hh"

namespace tavimo {
class Runtime;
}

namespace tavimo::memo {

class EditorView {
 public:
  // The window of the arguments, kept on the screen.
  explicit EditorView(const MemoArgs& a);
  // Scrolls so that the cursor shows at window row `win_row` and column `win_col` where the
  // text allows.
  void start(const EditorLayout& text, int win_row, int win_col);

  int height() const { return height_; }
  int width() const { return width_; }
  size_t top() const { return top_; }
  void set_top(size_t t) { top_ = t; }

  // Scrolls the cursor into the window, draws the lines and places the screen cursor.
  void draw(Runtime& rt, const EditorLayout& text);

 private:
  void ensure_visible(const EditorLayout& text);

  int top_row_, left_col_, height_, width_;
  size_t top_ = 0, hs_ = 0;  // first line and first column shown
};

}  // namespace tavimo::memo
