#include "runtime/widgets/text_lines.hh"

#include <algorithm>

#include "runtime/widgets/memoedit.hh"

namespace tavimo::memo {

// The lead byte gives the length and the top bits, and each continuation byte adds six more: E2 82
// AC goes 0x2, 0x82, 0x20AC and returns 3. The index i must lie inside s.
size_t utf8_seq_len(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  char32_t cp;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Longer forms of small values are refused here: E0 80 80 has the right byte pattern but yields
  // 0. For two bytes the lead range starting at C2 already excludes them.
  if (n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) return 0;
  if (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) return 0;
  return n;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = utf8_seq_len(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::u32string utf8_decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = utf8_seq_len(s, i);
    if (n == 0) n = 1;  // callers check validity first; never loop on bad input
    const auto c = static_cast<unsigned char>(s[i]);
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// The ranges pick the shortest form: 0xE9 is below 0x800 and becomes C3 A9.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) utf8_append(out, c);
  return out;
}

namespace {

// Walks the text and calls `line(begin, end, kind)` for every line. A soft break is 141 LF
// where the 141 is not part of a valid UTF-8 character.
template <typename F>
void for_each_line(std::string_view s, F&& line) {
  size_t start = 0;
  size_t i = 0;
  while (i < s.size()) {
    const size_t n = utf8_seq_len(s, i);
    // Skipping the whole character keeps its last byte from passing for a soft break: C4 8D is one
    // letter, though 8D is 141, even with LF after it.
    if (n > 1) {
      i += n;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      // The test against start keeps the look back within the current line, and so within the
      // text.
      const bool cr = i > start && s[i - 1] == '\r';
      line(start, cr ? i - 1 : i, LineEnd::kHard);
      start = ++i;
    } else if (c == kSoftByte && i + 1 < s.size() && s[i + 1] == '\n') {
      line(start, i, LineEnd::kSoft);
      i += 2;
      start = i;
    } else {
      ++i;
    }
  }
  // Runs even when nothing is left, so an empty text still yields one line and a final line end is
  // followed by an empty one.
  line(start, s.size(), LineEnd::kNone);
}

}  // namespace

std::vector<RawLine> split_lines(std::string_view text) {
  std::vector<RawLine> out;
  for_each_line(text, [&](size_t b, size_t e, LineEnd end) {
    out.push_back(RawLine{std::string(text.substr(b, e - b)), end});
  });
  return out;
}

size_t editor_break(std::u32string_view s, size_t width) {
  // Searches backwards for the last blank that fits: "hello big world" at width 8 gives 6, the
  // blank included. Without a blank the cut falls at the width itself.
  for (size_t p = std::min(width, s.size()); p >= 1; --p) {
    if (is_blank(s[p - 1])) return p;
  }
  return width;
}

std::vector<size_t> editor_wrap(std::u32string_view s, size_t width) {
  std::vector<size_t> pieces;
  // A width of 0 would cut pieces of no length and never shorten s, so it counts as 1.
  width = std::max<size_t>(width, 1);
  // A rest that exactly fills the width is not cut. "hello big world" at width 8 gives the lengths
  // 6, 4 and 5.
  while (s.size() > width) {
    const size_t p = editor_break(s, width);
    pieces.push_back(p);
    s.remove_prefix(p);
  }
  pieces.push_back(s.size());
  return pieces;
}

namespace {

// The lines MLCOUNT and MEMOLINE see, each given to `f` as its bytes and its count of
// characters: paragraphs (soft breaks joined) word-wrapped at `width` characters; blanks at a
// break are dropped, a word longer than the width is cut. A paragraph without soft breaks is
// read in place, so that a long text (a send's report of every name) is never copied.
template <typename F>
void each_report_line(std::string_view text, int width, F&& f) {
  if (text.empty() || width < 1) return;
  bool utf8 = true;
  for_each_line(text, [&](size_t b, size_t e, LineEnd) {
    utf8 = utf8 && is_valid_utf8(text.substr(b, e - b));
  });
  std::string joined;
  bool soft = false;
  std::vector<size_t> at;
  const auto wrap = [&](std::string_view para) {
    // Offsets of the characters of the paragraph, plus its end; where every character is one
    // byte they are the indexes themselves.
    const bool bytewise = !utf8 || std::all_of(para.begin(), para.end(), [](char c) {
      return static_cast<unsigned char>(c) < 0x80;
    });
    at.clear();
    if (!bytewise) {
      for (size_t i = 0; i < para.size();) {
        at.push_back(i);
        const size_t n = utf8_seq_len(para, i);
        i += n == 0 ? 1 : n;
      }
      at.push_back(para.size());
    }
    const size_t count = bytewise ? para.size() : at.size() - 1;
    const auto off = [&](size_t k) { return bytewise ? k : at[k]; };
    const auto blank = [&](size_t k) { return para[off(k)] == ' ' || para[off(k)] == '\t'; };
    const auto piece = [&](size_t a, size_t b) { f(para.substr(off(a), off(b) - off(a)), b - a); };
    const size_t w = static_cast<size_t>(width);
    if (count == 0) f(std::string_view(), 0);
    size_t pos = 0;
    while (pos < count) {
      if (count - pos <= w) {
        piece(pos, count);
        break;
      }
      size_t q = pos + w;
      while (q > pos && !blank(q)) --q;
      if (q > pos) {
        piece(pos, q);
        pos = q;
        while (pos < count && blank(pos)) ++pos;
      } else {
        piece(pos, pos + w);
        pos += w;
      }
    }
  };
  for_each_line(text, [&](size_t b, size_t e, LineEnd end) {
    // A text that ends in a line end has no line after it.
    if (end == LineEnd::kNone && b == e) return;
    const std::string_view line = text.substr(b, e - b);
    if (end == LineEnd::kSoft || soft) {
      joined += line;
      soft = end == LineEnd::kSoft;
      if (soft) return;
      wrap(joined);
      joined.clear();
      return;
    }
    wrap(line);
  });
}

}  // namespace

}  // namespace tavimo::memo

namespace tavimo {

std::string hardcr(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  memo::for_each_line(text, [&](size_t b, size_t e, memo::LineEnd end) {
    // The range leaves out the line end, so for a hard or soft end text[e] is the first byte of
    // that end.
    out.append(text, b, e - b);
    if (end == memo::LineEnd::kNone) return;
    // Hard ends are copied as they were (CR LF or a bare LF), soft ones become CR LF.
    if (end == memo::LineEnd::kSoft || text[e] == '\r') {
      out += "\r\n";
    } else {
      out += '\n';
    }
  });
  return out;
}

int mlcount(const std::string& text, int width) {
  int n = 0;
  memo::each_report_line(text, width, [&](std::string_view, size_t) { ++n; });
  return n;
}

namespace {

std::string padded(std::string_view bytes, size_t chars, int width) {
  std::string line(bytes);
  if (chars < static_cast<size_t>(width)) line.append(static_cast<size_t>(width) - chars, ' ');
  return line;
}

}  // namespace

std::string memoline(const std::string& text, int width, int n) {
  std::string line;
  int at = 0;
  memo::each_report_line(text, width, [&](std::string_view bytes, size_t chars) {
    if (++at == n) line = padded(bytes, chars, width);
  });
  return line;
}

std::vector<std::string> memolines(const std::string& text, int width) {
  std::vector<std::string> out;
  each_memoline(text, width, [&](const std::string& line) { out.push_back(line); });
  return out;
}

void each_memoline(const std::string& text, int width,
                   const std::function<void(const std::string&)>& f) {
  memo::each_report_line(
      text, width, [&](std::string_view bytes, size_t chars) { f(padded(bytes, chars, width)); });
}

}  // namespace tavimo
