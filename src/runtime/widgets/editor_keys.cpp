/*
 * Turns key codes into cursor moves and edits on an EditorLayout, and into scrolling of an
 * EditorView. handles tells whether a key belongs to the editor in its present mode; act carries
 * the key out and reports whether to go on, save or abort. Up, Down and the page keys go through
 * vertical, which sets the cursor line and the window top together. Nothing is drawn here.
 */
#include "runtime/widgets/editor_keys.hh"

#include <algorithm>

#include "runtime/term/keys.hh"

namespace tavimo::memo {

EditorKeys::EditorKeys(EditorLayout& text, EditorView& view, bool editable, size_t tab)
    : text_(text), view_(view), editable_(editable), tab_(tab) {}

// Ask this before act: in a view-only window it refuses the editing keys, while act runs Enter,
// Backspace, Del and the like without looking at editable_.
bool EditorKeys::handles(int k) const {
  switch (k) {
    case key::kUp:
    case key::kDown:
    case key::kLeft:
    case key::kRight:
    case key::kHome:
    case key::kEnd:
    case key::kPgUp:
    case key::kPgDn:
    case key::kCtrlHome:
    case key::kCtrlEnd:
    case key::kCtrlPgUp:
    case key::kCtrlW:
    case key::kEsc:
      return true;
    case key::kEnter:
    case key::kBackspace:
    case key::kDel:
    case key::kTab:
    case key::kIns:
    case key::kCtrlY:
    case key::kCtrlB:
      return editable_;
    default:
      return editable_ && key::has_char(k);
  }
}

Outcome EditorKeys::act(int k) {
  const size_t n = text_.lines().size();
  const size_t cl = text_.line(), cc = text_.col();
  switch (k) {
    case key::kCtrlW:
      return Outcome::kSave;
    case key::kEsc:
      return Outcome::kAbort;
    case key::kUp:
      vertical(-1);
      break;
    case key::kDown:
      vertical(1);
      break;
    case key::kPgUp:
      vertical(-view_.height());
      break;
    case key::kPgDn:
      vertical(view_.height());
      break;
    case key::kLeft:
      if (cc > 0) {
        text_.set_col(cc - 1);
      } else if (cl > 0) {
        // The line is set first because end_col measures the line the cursor is on.
        text_.set_line(cl - 1);
        text_.set_col(text_.end_col());
      }
      break;
    case key::kRight:
      if (cc < text_.end_col()) {
        text_.set_col(cc + 1);
      } else if (cl + 1 < n) {
        text_.set_line(cl + 1);
        text_.set_col(0);
      }
      break;
    case key::kHome:
      text_.set_col(0);
      break;
    case key::kEnd:
      text_.set_col(text_.end_col());
      break;
    case key::kCtrlHome:
    case key::kCtrlPgUp:
      text_.set_line(0);
      text_.set_col(0);
      break;
    case key::kCtrlEnd:
      text_.set_line(n - 1);
      text_.set_col(text_.end_col());
      break;
    case key::kIns:
      text_.toggle_insert();
      break;
    case key::kEnter:
      text_.split_line();
      break;
    case key::kBackspace:
      text_.backspace();
      break;
    case key::kDel:
      text_.del();
      break;
    case key::kTab:
      if (text_.insert()) {
        // Blanks up to the next multiple of tab_, which must not be 0: with tab_ 8 and column 5,
        // three. The count uses the column from before typing, as type moves the cursor.
        for (size_t i = tab_ - cc % tab_; i > 0; --i) text_.type(U' ');
      } else {
        // Overtyping skips to the tab stop without changing text, and no further than the line's
        // end.
        text_.set_col(std::min(cc + tab_ - cc % tab_, text_.len()));
      }
      break;
    case key::kCtrlY:
      text_.delete_line();
      break;
    case key::kCtrlB:
      text_.reformat();
      break;
    default:
      if (editable_ && key::has_char(k)) text_.type(static_cast<char32_t>(k));
      break;
  }
  return Outcome::kGoOn;
}

// A view-only window scrolls the text under the cursor; an editable one moves the cursor.
void EditorKeys::vertical(long delta) {
  const long n = static_cast<long>(text_.lines().size());
  const long h = view_.height();
  long cl = static_cast<long>(text_.line());
  long top = static_cast<long>(view_.top());
  const long max_top = std::max(0L, n - h);
  // One step in a view moves text and cursor line together, so the cursor keeps its window row;
  // once the window can scroll no further, the cursor moves alone.
  if (!editable_ && (delta == 1 || delta == -1)) {
    if (top + delta >= 0 && top + delta <= max_top) {
      top += delta;
      cl += delta;
    } else {
      cl = std::clamp(cl + delta, 0L, n - 1);
    }
  } else {
    cl = std::clamp(cl + delta, 0L, n - 1);
    if (delta > 1 || delta < -1) top = std::clamp(top + delta, 0L, max_top);
  }
  // Takes the column from the remembered one, so passing a short line does not lose it.
  text_.go_to_line(static_cast<size_t>(cl));
  view_.set_top(static_cast<size_t>(top));
}

}  // namespace tavimo::memo
