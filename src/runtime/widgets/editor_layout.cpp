/*
 * Holds the memo as wrapped lines and keeps them, the cursor and the wanted column in step through
 * each edit. The constructor joins softly broken lines into paragraphs and wraps them; serialize
 * writes the lines back with their ends. Edits that can lengthen a line finish in overflow, which
 * pushes the excess down the paragraph, while reformat rebuilds the whole paragraph. Two rules
 * hold the edits together: there is at least one line, and a line with a soft end has another
 * after it.
 */
#include "runtime/widgets/editor_layout.hh"

#include <algorithm>

#include "runtime/text/decode.hh"

namespace tavimo::memo {

EditorLayout::EditorLayout(const std::string& text, size_t line_len, bool editable, int line,
                           int col)
    : line_len_(line_len), editable_(editable) {
  std::vector<RawLine> raw = split_lines(text);
  bool utf8 = true;
  // One invalid line makes the whole text decode as code page 437, so encodings are not mixed
  // within a memo.
  for (const RawLine& r : raw) utf8 = utf8 && is_valid_utf8(r.bytes);
  // Paragraphs are the text between hard line ends; the soft breaks a text brings along are
  // placed afresh at this editor's line length.
  std::u32string para;
  for (const RawLine& r : raw) {
    if (utf8) {
      para += utf8_decode(r.bytes);
    } else {
      for (unsigned char c : r.bytes) para.push_back(c < 0x80 ? c : cp437_to_unicode(c));
    }
    if (r.end == LineEnd::kSoft) continue;
    size_t at = 0;
    for (size_t piece : editor_wrap(para, line_len_)) {
      lines_.push_back(EditorLine{para.substr(at, piece), LineEnd::kSoft});
      at += piece;
    }
    // The last piece takes the paragraph's own end in place of the soft one. This relies on
    // editor_wrap giving a piece even for an empty paragraph.
    lines_.back().end = r.end;
    para.clear();
  }

  const size_t n = lines_.size();
  if (line > static_cast<int>(n)) {
    cl_ = n - 1;
    cc_ = 0;
  } else {
    cl_ = line > 1 ? static_cast<size_t>(line - 1) : 0;
    cc_ = std::min(static_cast<size_t>(std::max(col, 0)), end_col());
  }
  want_ = cc_;
}

// A line ending in kNone adds no break, so text without a final line end stays that way.
std::string EditorLayout::serialize() const {
  std::string out;
  for (const EditorLine& l : lines_) {
    for (char32_t c : l.s) utf8_append(out, c);
    if (l.end == LineEnd::kHard) {
      out += "\r\n";
    } else if (l.end == LineEnd::kSoft) {
      out += static_cast<char>(kSoftByte);
      out += '\n';
    }
  }
  return out;
}

void EditorLayout::type(char32_t c) {
  std::u32string& s = lines_[cl_].s;
  if (!insert_ && cc_ < s.size()) {
    s[cc_] = c;
  } else {
    s.insert(cc_, 1, c);
  }
  modified_ = true;
  // The cursor moves before the wrap, so overflow can carry it to the next line with the typed
  // character.
  set_col(cc_ + 1);
  overflow(cl_);
}

// Wraps line i while it is longer than the line length: the overflow goes to the front of
// the next line of the paragraph, or to a new line when the paragraph ends here.
void EditorLayout::overflow(size_t i) {
  while (i < lines_.size() && lines_[i].s.size() > line_len_) {
    const size_t p = editor_break(lines_[i].s, line_len_);
    std::u32string tail = lines_[i].s.substr(p);
    lines_[i].s.resize(p);
    if (lines_[i].end == LineEnd::kSoft) {
      if (cl_ == i + 1) cc_ += tail.size();
      // A soft end promises a following line, so i + 1 exists here. That line may now be too long
      // itself, which the next turn of the loop handles.
      lines_[i + 1].s.insert(0, tail);
    } else {
      // The tail inherits the line's end and the line becomes soft, so the paragraph still ends
      // after the same text.
      lines_.insert(lines_.begin() + static_cast<long>(i) + 1,
                    EditorLine{std::move(tail), lines_[i].end});
      lines_[i].end = LineEnd::kSoft;
      if (cl_ > i) ++cl_;
    }
    // The cursor follows its character: with a break at 6, column 9 becomes column 3 of the next
    // line.
    if (cl_ == i && cc_ >= p) {
      ++cl_;
      cc_ -= p;
    }
    want_ = cc_;
    ++i;
  }
}

void EditorLayout::split_line() {
  EditorLine& l = lines_[cl_];
  // The rest of the line keeps the old end, so the text after the cursor still ends as it did. It
  // is copied before the resize cuts it off.
  EditorLine next{l.s.substr(cc_), l.end};
  l.s.resize(cc_);
  l.end = LineEnd::kHard;
  lines_.insert(lines_.begin() + static_cast<long>(cl_) + 1, std::move(next));
  ++cl_;
  set_col(0);
  modified_ = true;
}

void EditorLayout::backspace() {
  if (cc_ > 0) {
    lines_[cl_].s.erase(cc_ - 1, 1);
    set_col(cc_ - 1);
    modified_ = true;
    return;
  }
  if (cl_ == 0) return;
  EditorLine& prev = lines_[cl_ - 1];
  if (prev.end == LineEnd::kSoft) {
    // A soft break is no character: take the last character before it.
    --cl_;
    if (!prev.s.empty()) {
      prev.s.pop_back();
      modified_ = true;
    }
    set_col(len());
    return;
  }
  // The join point, taken before the append: joining abc and def leaves the cursor at 3, and
  // overflow may then move it on.
  const size_t col = prev.s.size();
  prev.s += lines_[cl_].s;
  prev.end = lines_[cl_].end;
  lines_.erase(lines_.begin() + static_cast<long>(cl_));
  --cl_;
  set_col(col);
  modified_ = true;
  overflow(cl_);
}

void EditorLayout::del() {
  EditorLine& l = lines_[cl_];
  if (cc_ < l.s.size()) {
    l.s.erase(cc_, 1);
    modified_ = true;
    return;
  }
  if (cl_ + 1 >= lines_.size()) return;
  EditorLine& next = lines_[cl_ + 1];
  if (l.end == LineEnd::kSoft) {
    // Across a soft break the lines stay apart and the next one loses its first character; the
    // cursor does not move.
    if (!next.s.empty()) {
      next.s.erase(0, 1);
      modified_ = true;
    }
    return;
  }
  l.s += next.s;
  l.end = next.end;
  lines_.erase(lines_.begin() + static_cast<long>(cl_) + 1);
  modified_ = true;
  overflow(cl_);
}

void EditorLayout::delete_line() {
  modified_ = true;
  // The last remaining line is emptied rather than removed, as the other methods index lines_
  // without checking.
  if (lines_.size() == 1) {
    lines_[0].s.clear();
    set_col(0);
    return;
  }
  const LineEnd end = lines_[cl_].end;
  // Hands the end to the line before when that one is soft, so its paragraph does not run into the
  // next, or when the text's last line goes, so no soft end is left without a successor.
  if (cl_ > 0 && (lines_[cl_ - 1].end == LineEnd::kSoft || end == LineEnd::kNone)) {
    lines_[cl_ - 1].end = end;
  }
  lines_.erase(lines_.begin() + static_cast<long>(cl_));
  if (cl_ >= lines_.size()) cl_ = lines_.size() - 1;
  set_col(0);
}

// Joins the paragraph around the cursor and wraps it afresh; the cursor stays on its
// character.
void EditorLayout::reformat() {
  size_t first = cl_;
  while (first > 0 && lines_[first - 1].end == LineEnd::kSoft) --first;
  size_t last = cl_;
  while (lines_[last].end == LineEnd::kSoft) ++last;
  std::u32string para;
  size_t offset = 0;
  for (size_t i = first; i <= last; ++i) {
    // The cursor's place counted from the start of the paragraph, which the new wrapping does not
    // change.
    if (i == cl_) offset = para.size() + cc_;
    para += lines_[i].s;
  }
  const LineEnd end = lines_[last].end;
  std::vector<EditorLine> fresh;
  size_t at = 0;
  cl_ = first;
  cc_ = 0;
  bool placed = false;
  const std::vector<size_t> pieces = editor_wrap(para, line_len_);
  for (size_t k = 0; k < pieces.size(); ++k) {
    // Finds the piece holding the offset: with pieces of 10 and 7, offset 12 is line first + 1,
    // column 2, and offset 10 is its column 0. The last piece also takes an offset at the very
    // end.
    if (!placed && (offset < at + pieces[k] || k + 1 == pieces.size())) {
      cl_ = first + k;
      cc_ = offset - at;
      placed = true;
    }
    fresh.push_back(EditorLine{para.substr(at, pieces[k]), LineEnd::kSoft});
    at += pieces[k];
  }
  fresh.back().end = end;
  lines_.erase(lines_.begin() + static_cast<long>(first),
               lines_.begin() + static_cast<long>(last) + 1);
  lines_.insert(lines_.begin() + static_cast<long>(first), fresh.begin(), fresh.end());
  want_ = cc_;
  modified_ = true;
}

}  // namespace tavimo::memo
