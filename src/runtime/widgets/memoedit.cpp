#include "runtime/widgets/memoedit.hh"

#include <algorithm>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/term/keys.hh"
#include "runtime/widgets/text_lines.hh"

namespace tavimo {

namespace {

using memo::LineEnd;

struct Line {
  std::u32string s;
  LineEnd end = LineEnd::kNone;
};

// What the window shows for a character: control characters as their code-page-437 glyphs.
char32_t shown(char32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
    return cp437_to_unicode(static_cast<unsigned char>(c));
  }
  return c;
}

enum class Outcome { kGoOn, kSave, kAbort };

class Editor {
 public:
  Editor(Runtime& rt, const MemoArgs& a);
  std::string run();

 private:
  void load(const std::string& text);
  std::string serialize() const;
  void draw();
  void ensure_visible();
  size_t len() const { return lines_[cl_].s.size(); }
  // The last cursor column of the line: past its end where typing goes, on its last
  // character in a view (so that a full line does not shift the window).
  size_t end_col() const { return a_.editable || len() == 0 ? len() : len() - 1; }

  bool handles(int k) const;
  Outcome act(int k);
  Outcome apply_result(int r, int k);
  int call(int mode);

  void type(char32_t c);
  void split_line();
  void backspace();
  void del();
  void delete_line();
  void reformat();
  void overflow(size_t i);
  void vertical(long delta);
  void set_col(size_t c) { cc_ = want_ = c; }

  Runtime& rt_;
  const MemoArgs& a_;
  int top_row_, left_col_, height_, width_;
  size_t line_len_;
  size_t tab_;
  std::vector<Line> lines_;
  size_t cl_ = 0, cc_ = 0;   // cursor: text line and column (characters)
  size_t want_ = 0;          // the column vertical moves aim for
  size_t top_ = 0, hs_ = 0;  // first line and first column shown
  bool insert_ = true;
  bool modified_ = false;
};

Editor::Editor(Runtime& rt, const MemoArgs& a) : rt_(rt), a_(a) {
  top_row_ = std::clamp(a.top, 0, kRows - 1);
  const int bottom = std::clamp(a.bottom, top_row_, kRows - 1);
  left_col_ = std::clamp(a.left, 0, kCols - 1);
  const int right = std::clamp(a.right, left_col_, kCols - 1);
  height_ = bottom - top_row_ + 1;
  width_ = right - left_col_ + 1;
  line_len_ = a.line_length > 0 ? static_cast<size_t>(a.line_length) : static_cast<size_t>(width_);
  tab_ = a.tab_size > 0 ? static_cast<size_t>(a.tab_size) : 4;
  load(a.text);

  const size_t n = lines_.size();
  if (a.line > static_cast<int>(n)) {
    cl_ = n - 1;
    cc_ = 0;
  } else {
    cl_ = a.line > 1 ? static_cast<size_t>(a.line - 1) : 0;
    cc_ = std::min(static_cast<size_t>(std::max(a.col, 0)), end_col());
  }
  want_ = cc_;
  const size_t wr = static_cast<size_t>(std::clamp(a.win_row, 0, height_ - 1));
  const size_t wc = static_cast<size_t>(std::clamp(a.win_col, 0, width_ - 1));
  top_ = cl_ >= wr ? cl_ - wr : 0;
  hs_ = cc_ >= wc ? cc_ - wc : 0;
  ensure_visible();
}

void Editor::load(const std::string& text) {
  std::vector<memo::RawLine> raw = memo::split_lines(text);
  bool utf8 = true;
  for (const memo::RawLine& r : raw) utf8 = utf8 && memo::is_valid_utf8(r.bytes);
  // Paragraphs are the text between hard line ends; the soft breaks a text brings along are
  // placed afresh at this editor's line length.
  std::u32string para;
  for (const memo::RawLine& r : raw) {
    if (utf8) {
      para += memo::utf8_decode(r.bytes);
    } else {
      for (unsigned char c : r.bytes) para.push_back(c < 0x80 ? c : cp437_to_unicode(c));
    }
    if (r.end == LineEnd::kSoft) continue;
    size_t at = 0;
    for (size_t piece : memo::editor_wrap(para, line_len_)) {
      lines_.push_back(Line{para.substr(at, piece), LineEnd::kSoft});
      at += piece;
    }
    lines_.back().end = r.end;
    para.clear();
  }
}

std::string Editor::serialize() const {
  std::string out;
  for (const Line& l : lines_) {
    for (char32_t c : l.s) memo::utf8_append(out, c);
    if (l.end == LineEnd::kHard) {
      out += "\r\n";
    } else if (l.end == LineEnd::kSoft) {
      out += static_cast<char>(memo::kSoftByte);
      out += '\n';
    }
  }
  return out;
}

void Editor::ensure_visible() {
  if (cl_ < top_) top_ = cl_;
  if (cl_ >= top_ + static_cast<size_t>(height_)) top_ = cl_ - static_cast<size_t>(height_) + 1;
  if (cc_ < hs_) hs_ = cc_;
  if (cc_ >= hs_ + static_cast<size_t>(width_)) hs_ = cc_ - static_cast<size_t>(width_) + 1;
}

void Editor::draw() {
  ensure_visible();
  std::u32string row;
  for (int r = 0; r < height_; ++r) {
    row.assign(static_cast<size_t>(width_), U' ');
    const size_t li = top_ + static_cast<size_t>(r);
    if (li < lines_.size()) {
      const std::u32string& s = lines_[li].s;
      for (size_t c = 0; c < static_cast<size_t>(width_) && hs_ + c < s.size(); ++c) {
        row[c] = shown(s[hs_ + c]);
      }
    }
    rt_.screen.put(top_row_ + r, left_col_, std::u32string_view(row), rt_.colors.standard);
  }
  rt_.screen.move(top_row_ + static_cast<int>(cl_ - top_), left_col_ + static_cast<int>(cc_ - hs_));
}

bool Editor::handles(int k) const {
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
      return a_.editable;
    default:
      return a_.editable && key::has_char(k);
  }
}

Outcome Editor::act(int k) {
  const size_t n = lines_.size();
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
      vertical(-height_);
      break;
    case key::kPgDn:
      vertical(height_);
      break;
    case key::kLeft:
      if (cc_ > 0) {
        set_col(cc_ - 1);
      } else if (cl_ > 0) {
        --cl_;
        set_col(end_col());
      }
      break;
    case key::kRight:
      if (cc_ < end_col()) {
        set_col(cc_ + 1);
      } else if (cl_ + 1 < n) {
        ++cl_;
        set_col(0);
      }
      break;
    case key::kHome:
      set_col(0);
      break;
    case key::kEnd:
      set_col(end_col());
      break;
    case key::kCtrlHome:
    case key::kCtrlPgUp:
      cl_ = 0;
      set_col(0);
      break;
    case key::kCtrlEnd:
      cl_ = n - 1;
      set_col(end_col());
      break;
    case key::kIns:
      insert_ = !insert_;
      break;
    case key::kEnter:
      split_line();
      break;
    case key::kBackspace:
      backspace();
      break;
    case key::kDel:
      del();
      break;
    case key::kTab:
      if (insert_) {
        for (size_t i = tab_ - cc_ % tab_; i > 0; --i) type(U' ');
      } else {
        set_col(std::min(cc_ + tab_ - cc_ % tab_, len()));
      }
      break;
    case key::kCtrlY:
      delete_line();
      break;
    case key::kCtrlB:
      reformat();
      break;
    default:
      if (a_.editable && key::has_char(k)) type(static_cast<char32_t>(k));
      break;
  }
  return Outcome::kGoOn;
}

// A view-only window scrolls the text under the cursor; an editable one moves the cursor.
void Editor::vertical(long delta) {
  const long n = static_cast<long>(lines_.size());
  const long h = height_;
  long cl = static_cast<long>(cl_);
  long top = static_cast<long>(top_);
  const long max_top = std::max(0L, n - h);
  if (!a_.editable && (delta == 1 || delta == -1)) {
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
  cl_ = static_cast<size_t>(cl);
  top_ = static_cast<size_t>(top);
  cc_ = std::min(want_, end_col());
}

void Editor::type(char32_t c) {
  std::u32string& s = lines_[cl_].s;
  if (!insert_ && cc_ < s.size()) {
    s[cc_] = c;
  } else {
    s.insert(cc_, 1, c);
  }
  modified_ = true;
  set_col(cc_ + 1);
  overflow(cl_);
}

// Wraps line i while it is longer than the line length: the overflow goes to the front of
// the next line of the paragraph, or to a new line when the paragraph ends here.
void Editor::overflow(size_t i) {
  while (i < lines_.size() && lines_[i].s.size() > line_len_) {
    const size_t p = memo::editor_break(lines_[i].s, line_len_);
    std::u32string tail = lines_[i].s.substr(p);
    lines_[i].s.resize(p);
    if (lines_[i].end == LineEnd::kSoft) {
      if (cl_ == i + 1) cc_ += tail.size();
      lines_[i + 1].s.insert(0, tail);
    } else {
      lines_.insert(lines_.begin() + static_cast<long>(i) + 1,
                    Line{std::move(tail), lines_[i].end});
      lines_[i].end = LineEnd::kSoft;
      if (cl_ > i) ++cl_;
    }
    if (cl_ == i && cc_ >= p) {
      ++cl_;
      cc_ -= p;
    }
    want_ = cc_;
    ++i;
  }
}

void Editor::split_line() {
  Line& l = lines_[cl_];
  Line next{l.s.substr(cc_), l.end};
  l.s.resize(cc_);
  l.end = LineEnd::kHard;
  lines_.insert(lines_.begin() + static_cast<long>(cl_) + 1, std::move(next));
  ++cl_;
  set_col(0);
  modified_ = true;
}

void Editor::backspace() {
  if (cc_ > 0) {
    lines_[cl_].s.erase(cc_ - 1, 1);
    set_col(cc_ - 1);
    modified_ = true;
    return;
  }
  if (cl_ == 0) return;
  Line& prev = lines_[cl_ - 1];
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
  const size_t col = prev.s.size();
  prev.s += lines_[cl_].s;
  prev.end = lines_[cl_].end;
  lines_.erase(lines_.begin() + static_cast<long>(cl_));
  --cl_;
  set_col(col);
  modified_ = true;
  overflow(cl_);
}

void Editor::del() {
  Line& l = lines_[cl_];
  if (cc_ < l.s.size()) {
    l.s.erase(cc_, 1);
    modified_ = true;
    return;
  }
  if (cl_ + 1 >= lines_.size()) return;
  Line& next = lines_[cl_ + 1];
  if (l.end == LineEnd::kSoft) {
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

void Editor::delete_line() {
  modified_ = true;
  if (lines_.size() == 1) {
    lines_[0].s.clear();
    set_col(0);
    return;
  }
  const LineEnd end = lines_[cl_].end;
  if (cl_ > 0 && (lines_[cl_ - 1].end == LineEnd::kSoft || end == LineEnd::kNone)) {
    lines_[cl_ - 1].end = end;
  }
  lines_.erase(lines_.begin() + static_cast<long>(cl_));
  if (cl_ >= lines_.size()) cl_ = lines_.size() - 1;
  set_col(0);
}

// Joins the paragraph around the cursor and wraps it afresh; the cursor stays on its
// character.
void Editor::reformat() {
  size_t first = cl_;
  while (first > 0 && lines_[first - 1].end == LineEnd::kSoft) --first;
  size_t last = cl_;
  while (lines_[last].end == LineEnd::kSoft) ++last;
  std::u32string para;
  size_t offset = 0;
  for (size_t i = first; i <= last; ++i) {
    if (i == cl_) offset = para.size() + cc_;
    para += lines_[i].s;
  }
  const LineEnd end = lines_[last].end;
  std::vector<Line> fresh;
  size_t at = 0;
  cl_ = first;
  cc_ = 0;
  bool placed = false;
  const std::vector<size_t> pieces = memo::editor_wrap(para, line_len_);
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (!placed && (offset < at + pieces[k] || k + 1 == pieces.size())) {
      cl_ = first + k;
      cc_ = offset - at;
      placed = true;
    }
    fresh.push_back(Line{para.substr(at, pieces[k]), LineEnd::kSoft});
    at += pieces[k];
  }
  fresh.back().end = end;
  lines_.erase(lines_.begin() + static_cast<long>(first),
               lines_.begin() + static_cast<long>(last) + 1);
  lines_.insert(lines_.begin() + static_cast<long>(first), fresh.begin(), fresh.end());
  want_ = cc_;
  modified_ = true;
}

int Editor::call(int mode) {
  return a_.user_fn(mode, static_cast<int>(cl_) + 1, static_cast<int>(cc_));
}

// The user function's answer: 0 carries on as usual (a key the editor has no use for is
// dropped), 1 to 31 do what that key does, 32 drops the key, 33 types it as data.
Outcome Editor::apply_result(int r, int k) {
  if (r >= 1 && r <= 31 && handles(r)) return act(r);
  if (r == 33 && a_.editable && key::has_char(k)) type(static_cast<char32_t>(k));
  return Outcome::kGoOn;
}

std::string Editor::run() {
  Outcome o = Outcome::kGoOn;
  draw();
  if (a_.user_fn) {
    for (int i = 0; i < 32 && o == Outcome::kGoOn; ++i) {
      const int r = call(3);
      if (r == 0) break;
      o = apply_result(r, 0);
    }
  }
  while (o == Outcome::kGoOn) {
    draw();
    int k = rt_.kb.inkey();
    if (k == key::kNone || k == key::kResize) {
      if (a_.user_fn) {
        o = apply_result(call(0), 0);
        if (o != Outcome::kGoOn) break;
        draw();
      }
      k = rt_.kb.wait_key();
    }
    if (k == key::kResize || k == key::kNone) continue;
    if (k == key::kHangup) k = key::kEsc;
    if (handles(k)) {
      o = act(k);
    } else if (a_.user_fn) {
      o = apply_result(call(modified_ ? 2 : 1), k);
    }
  }
  draw();
  if (o == Outcome::kSave) {
    rt_.kb.set_lastkey(key::kCtrlW);
    return a_.editable && modified_ ? serialize() : a_.text;
  }
  rt_.kb.set_lastkey(key::kEsc);
  return a_.text;
}

}  // namespace

std::string memoedit(Runtime& rt, const MemoArgs& args) {
  ProcScope scope(rt.kb, "MEMOEDIT");
  const std::string readvar = rt.kb.readvar();
  rt.kb.set_readvar("");
  struct Restore {
    Keyboard& kb;
    const std::string& var;
    ~Restore() { kb.set_readvar(var); }
  } restore{rt.kb, readvar};
  Editor ed(rt, args);
  return ed.run();
}

}  // namespace tavimo
