// The editor's text as the lines it shows: each paragraph (the text between hard line ends)
// wrapped at the line length with soft breaks, a cursor given as line and column of those
// lines (in characters), and the edits, each of which wraps the paragraph afresh where the
// text grows past the line length.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "runtime/widgets/text_lines.hh"

namespace tavimo::memo {

struct EditorLine {
  std::u32string s;
  LineEnd end = LineEnd::kNone;
};

class EditorLayout {
 public:
  // Lays out the memo text (bytes) and puts the cursor on text line `line` (1-based; past the
  // end: the start of the last line) at column `col`.
  EditorLayout(const std::string& text, size_t line_len, bool editable, int line, int col);
  // The text as memo bytes again, with this layout's soft breaks.
  std::string serialize() const;

  const std::vector<EditorLine>& lines() const { return lines_; }
  size_t line() const { return cl_; }
  size_t col() const { return cc_; }
  size_t len() const { return lines_[cl_].s.size(); }
  // The last cursor column of the line: past its end where typing goes, on its last
  // character in a view (so that a full line does not shift the window).
  size_t end_col() const { return editable_ || len() == 0 ? len() : len() - 1; }
  bool modified() const { return modified_; }
  bool insert() const { return insert_; }

  void set_line(size_t l) { cl_ = l; }
  void set_col(size_t c) { cc_ = want_ = c; }
  // Moves to line l at the column vertical moves aim for.
  void go_to_line(size_t l) {
    cl_ = l;
    cc_ = std::min(want_, end_col());
  }
  void toggle_insert() { insert_ = !insert_; }

  void type(char32_t c);
  void split_line();
  void backspace();
  void del();
  void delete_line();
  void reformat();

 private:
  void overflow(size_t i);

  size_t line_len_;
  bool editable_;
  std::vector<EditorLine> lines_;
  size_t cl_ = 0, cc_ = 0;  // cursor: text line and column (characters)
  size_t want_ = 0;         // the column vertical moves aim for
  bool insert_ = true;
  bool modified_ = false;
};

}  // namespace tavimo::memo
