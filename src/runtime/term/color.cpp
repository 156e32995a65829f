/*
 * Turns colour text into cell attributes and back. ColorSet::set cuts a list at its commas and
 * passes each non-empty entry, with its slot's current value as the base, to parse_color_pair,
 * which splits it at the slash and reads each half through parse_side. ColorSet::spec walks the
 * same five slots, so both slot arrays must keep the same order.
 */
#include "runtime/term/color.hh"

#include <cctype>
#include <vector>

namespace tavimo {
namespace {

struct Side {
  bool ok = true;
  bool empty = true;  // nothing but blanks
  bool has_color = false;
  int color = 0;  // 0-7
  bool bright = false;
  bool underline = false;
  bool inverse = false;
};

Side parse_side(std::string_view s) {
  Side r;
  for (char raw : s) {
    char c = static_cast<char>(std::toupper(static_cast<unsigned char>(raw)));
    switch (c) {
      case ' ':
        continue;
      case 'N':
        r.has_color = true;
        break;
      case 'B':
        r.has_color = true;
        // Letters add bits, so "GR" and "RG" both give 2 | 4 = 6; W and X overwrite what came
        // before.
        r.color |= 1;
        break;
      case 'G':
        r.has_color = true;
        r.color |= 2;
        break;
      case 'R':
        r.has_color = true;
        r.color |= 4;
        break;
      case 'W':
        r.has_color = true;
        r.color = 7;
        break;
      case 'X':
        r.has_color = true;
        r.color = 0;
        break;
      case '+':
        r.bright = true;
        break;
      case '*':
        break;  // blink: not shown
      case 'U':
        r.underline = true;
        break;
      case 'I':
        r.inverse = true;
        break;
      default:
        r.ok = false;
        // The fields are half filled here, so callers test ok before using them.
        return r;
    }
    r.empty = false;
  }
  return r;
}

const char* color_letters(int c) {
  static const char* const kNames[8] = {"N", "B", "G", "BG", "R", "RB", "GR", "W"};
  return kNames[c & 7];
}

}  // namespace

Attr parse_color_pair(std::string_view pair, Attr base) {
  Attr out = base;
  size_t slash = pair.find('/');
  std::string_view fg_text = pair.substr(0, slash);
  std::string_view bg_text =
      slash == std::string_view::npos ? std::string_view{} : pair.substr(slash + 1);

  // A side given only as blanks means black; an empty side keeps the base.
  if (!fg_text.empty()) {
    Side f = parse_side(fg_text);
    if (f.ok) {
      if (f.inverse) {
        // Set before the background half is read, so "I/B" ends with background 1 while "I" alone
        // keeps 7.
        out.fg = 0;
        out.bg = 7;
        out.underline = false;
      } else {
        // Underline without a colour letter gives 7, and "+" alone gives 0 + 8 = 8.
        int c = f.has_color ? f.color : (f.underline ? 7 : 0);
        out.fg = static_cast<uint8_t>(c + (f.bright ? 8 : 0));
        out.underline = f.underline;
      }
    }
  }
  if (!bg_text.empty()) {
    Side b = parse_side(bg_text);
    if (b.ok && !b.inverse) out.bg = static_cast<uint8_t>(b.has_color ? b.color : 0);
  }
  return out;
}

void ColorSet::set(std::string_view spec) {
  Attr* slots[5] = {&standard, &enhanced, &border, &background, &unselected};
  size_t start = 0;
  // After a trailing comma start equals the size, which substr accepts as an empty entry; entries
  // past the fifth are ignored.
  for (int i = 0; i < 5 && start <= spec.size(); ++i) {
    size_t comma = spec.find(',', start);
    std::string_view entry = spec.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!entry.empty()) *slots[i] = parse_color_pair(entry, *slots[i]);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

std::string ColorSet::spec() const {
  const Attr* slots[5] = {&standard, &enhanced, &border, &background, &unselected};
  std::string out;
  for (int i = 0; i < 5; ++i) {
    const Attr& a = *slots[i];
    if (i) out += ',';
    // Black is written as "N", since an empty half would keep the old colour when read back.
    out += color_letters(a.fg & 7);
    if (a.fg >= 8) out += '+';
    if (a.underline) out += 'U';
    out += '/';
    out += color_letters(a.bg & 7);
  }
  return out;
}

}  // namespace tavimo
