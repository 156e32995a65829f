/*
 * Converts text between UTF-8, code page 437 and Unicode code points, and keeps a grid of
 * character cells with a cursor. Text enters through put(), which decodes it and swaps control
 * characters for visible glyphs, so no raw control code reaches a cell by that path. Drawing
 * methods clip to the grid, store cells row by row at row * kCols + col, and finish with touch().
 * Those that overwrite cells also call own() or own_area(), while scroll() shifts the foreign
 * flags along with the rows through move_foreign(). A new drawing method has to do both.
 */
#include "runtime/screen.hh"

#include <algorithm>

namespace tavimo {
namespace {

// Indexed by byte value. The entries for 0x20 to 0x7E equal their index, so ASCII passes through
// unchanged. displayable() and decode_text() also index it with control code points, which stay
// below 0xA0 and so within the table.
constexpr char32_t kCp437[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642,
    0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2,
    0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566,
    0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0,
    0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when the bytes there are not valid
// UTF-8 (overlong forms, surrogates and values past U+10FFFF included).
size_t decode_one(std::string_view s, size_t i, char32_t* out) {
  // The caller guarantees i < s.size(); the length is checked further down, once the lead byte has
  // told it.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    *out = c;
    return 1;
  }
  size_t len;
  char32_t cp;
  // The smallest code point that needs this length. C0 80 decodes to 0, below 0x80, and is refused
  // as overlong.
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (cc & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *out = cp;
  return len;
}

bool is_control(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// What a cell shows for `c`: control characters as their cp437 glyphs, code points that are
// no characters as the replacement character.
char32_t displayable(char32_t c) {
  // This test must come first, because it is what bounds the table index.
  if (is_control(c)) return kCp437[c];
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kReplacement;
  return c;
}

}  // namespace

char32_t cp437_to_unicode(unsigned char c) {
  return kCp437[c];
}

// Never fails: a byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the
// next byte. A text cut off after E2 82 therefore ends in two replacement characters.
std::u32string from_utf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = decode_one(s, i, &cp);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else {
      out += cp;
      i += n;
    }
  }
  return out;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) {
    // Surrogates and values past U+10FFFF have no UTF-8 form. Replacing them here keeps the output
    // acceptable to is_utf8().
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Three bytes carry 4, 6 and 6 bits: 0x20AC gives E2, 82, AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t n = decode_one(bytes, i, &cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The choice of encoding covers the whole text: a single invalid sequence makes every byte be read
// again as cp437, so the two encodings are never mixed in one result. Control characters then
// become glyphs, except those listed in `keep`.
std::u32string decode_text(std::string_view bytes, std::u32string_view keep) {
  std::u32string out;
  out.reserve(bytes.size());
  bool valid = true;
  for (size_t i = 0; i < bytes.size();) {
    char32_t cp;
    size_t n = decode_one(bytes, i, &cp);
    if (n == 0) {
      valid = false;
      break;
    }
    out += cp;
    i += n;
  }
  if (!valid) {
    // Characters decoded before the bad byte are dropped, since they were read under the wrong
    // assumption.
    out.clear();
    for (char b : bytes) {
      unsigned char u = static_cast<unsigned char>(b);
      // Bytes below 0x80 stay as they are, so that the loop below can still check control
      // characters against `keep`.
      out += u < 0x80 ? char32_t{u} : kCp437[u];
    }
  }
  for (char32_t& c : out) {
    if (is_control(c) && keep.find(c) == std::u32string_view::npos) c = kCp437[c];
  }
  return out;
}

Screen::Screen() {
  cells_.fill(Cell{});
}

// An out-of-range row gives an empty string; a valid one always yields kCols characters, trailing
// blanks included.
std::string Screen::row_text(int row) const {
  if (row < 0 || row >= kRows) return {};
  std::u32string line;
  line.reserve(kCols);
  for (int c = 0; c < kCols; ++c) line += at(row, c).ch;
  return to_utf8(line);
}

void Screen::put(int row, int col, std::u32string_view text, Attr attr) {
  // col == kCols is accepted: nothing is drawn, but the cursor moves there.
  if (row < 0 || row >= kRows || col < 0 || col > kCols) return;
  int c = col;
  for (char32_t ch : text) {
    if (c >= kCols) break;
    cells_[row * kCols + c] = Cell{displayable(ch), attr};
    own(row * kCols + c);
    ++c;
  }
  row_ = row;
  // Text that runs off the right edge is cut, not wrapped. Four characters at kCols - 2 store two
  // cells and leave the cursor at kCols.
  col_ = std::min<int>(col + static_cast<int>(text.size()), kCols);
  touch();
}

void Screen::put(int row, int col, std::string_view utf8, Attr attr) {
  // The decoded string is a temporary that lives until the end of this statement, so the view
  // stays valid during the call.
  put(row, col, std::u32string_view(decode_text(utf8)), attr);
}

void Screen::clear(Attr attr) {
  cells_.fill(Cell{U' ', attr});
  own_area(0, 0, kRows - 1, kCols - 1);
  row_ = col_ = 0;
  touch();
}

// Clips the rectangle first; one that is inverted or wholly outside leaves both loops empty. The
// cursor stays where it was.
void Screen::clear_area(int top, int left, int bottom, int right, Attr attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) cells_[r * kCols + c] = Cell{U' ', attr};
  own_area(top, left, bottom, right);
  touch();
}

void Screen::own_area(int top, int left, int bottom, int right) {
  // With no foreign cells left there is nothing to update, which spares ordinary drawing the walk.
  // The caller must pass clipped coordinates, as the index is not checked here.
  if (foreign_count_ == 0) return;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) own(r * kCols + c);
}

// Flags every cell and starts a new epoch. The scroll log is emptied because its entries describe
// moves of the previous set of flags.
void Screen::mark_foreign() {
  foreign_.fill(true);
  foreign_count_ = kRows * kCols;
  ++foreign_epoch_;
  foreign_scrolls_.clear();
}

void Screen::clear_eol(int row, int col, Attr attr) {
  if (row < 0 || row >= kRows) return;
  clear_area(row, col, row, kCols - 1, attr);
  move(row, col);
}

void Screen::clear_eos(int row, int col, Attr attr) {
  if (row < 0 || row >= kRows) return;
  clear_area(row, col, row, kCols - 1, attr);
  // On the last row this rectangle starts below the grid, and clear_area() then does nothing.
  clear_area(row + 1, 0, kRows - 1, kCols - 1, attr);
  move(row, col);
}

void Screen::box(int top, int left, int bottom, int right, std::u32string_view frame8, Attr attr,
                 char32_t fill) {
  if (top > bottom || left > right) return;
  // The frame runs clockwise from the top left corner: corner, top, corner, right, corner, bottom,
  // corner, left. Positions missing from a short frame come from kSingleFrame.
  char32_t f[8];
  for (int i = 0; i < 8; ++i)
    f[i] = static_cast<size_t>(i) < frame8.size() ? frame8[i] : kSingleFrame[i];
  // A ninth character, as in the classic frame strings, is the fill.
  if (fill == 0 && frame8.size() > 8) fill = frame8[8];
  // Clips cell by cell, so a box partly off the screen still shows the part that fits.
  auto set = [&](int r, int c, char32_t ch) {
    if (r >= 0 && r < kRows && c >= 0 && c < kCols) {
      cells_[r * kCols + c] = Cell{displayable(ch), attr};
      own(r * kCols + c);
    }
  };
  for (int c = left + 1; c < right; ++c) {
    set(top, c, f[1]);
    // In a box one row high both edges share that row, and the test keeps the top character. The
    // left edge below is treated likewise for a box one column wide.
    if (bottom != top) set(bottom, c, f[5]);
  }
  for (int r = top + 1; r < bottom; ++r) {
    set(r, right, f[3]);
    if (left != right) set(r, left, f[7]);
  }
  set(top, left, f[0]);
  set(top, right, f[2]);
  set(bottom, right, f[4]);
  set(bottom, left, f[6]);
  if (fill != 0) {
    for (int r = top + 1; r < bottom; ++r)
      for (int c = left + 1; c < right; ++c) set(r, c, fill);
  }
  move(top + 1, left + 1);
  touch();
}

// Positive n moves the content up, negative n moves it down, and the uncovered rows become blanks
// in `attr`. Zero, or a distance of at least the height, clears the area.
void Screen::scroll(int top, int left, int bottom, int right, int n, Attr attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, kRows - 1);
  right = std::min(right, kCols - 1);
  if (top > bottom || left > right) return;
  int height = bottom - top + 1;
  if (n == 0 || n >= height || -n >= height) {
    clear_area(top, left, bottom, right, attr);
    return;
  }
  if (n > 0) {
    // Goes downwards so that each source row is read before it is overwritten. With rows 2 to 5
    // and n = 1, row 2 takes row 3 and row 5 becomes blank. The other direction has to go upwards.
    for (int r = top; r <= bottom; ++r)
      for (int c = left; c <= right; ++c)
        cells_[r * kCols + c] = r + n <= bottom ? cells_[(r + n) * kCols + c] : Cell{U' ', attr};
  } else {
    int m = -n;
    for (int r = bottom; r >= top; --r)
      for (int c = left; c <= right; ++c)
        cells_[r * kCols + c] = r - m >= top ? cells_[(r - m) * kCols + c] : Cell{U' ', attr};
  }
  touch();
  // Comes after touch(), so the log entry records the generation as touch() left it.
  move_foreign(top, left, bottom, right, n);
}

void Screen::move_foreign(int top, int left, int bottom, int right, int n) {
  if (foreign_count_ == 0) return;
  // A terminal can only move whole rows; the log stays short however long the program
  // scrolls without writing the foreign cells.
  constexpr size_t kMaxScrolls = 1024;
  if (left != 0 || right != kCols - 1 || foreign_scrolls_.size() >= kMaxScrolls) {
    // For a scroll that cannot be logged, the whole area is given up as foreign.
    own_area(top, left, bottom, right);
    return;
  }
  // Works from a copy, because source and target rows overlap. Rows whose source lies outside the
  // area were blanked and lose their flag.
  auto was = foreign_;
  for (int r = top; r <= bottom; ++r) {
    int from = r + n;
    for (int c = 0; c < kCols; ++c)
      foreign_[r * kCols + c] = from >= top && from <= bottom && was[from * kCols + c];
  }
  foreign_count_ = static_cast<int>(std::count(foreign_.begin(), foreign_.end(), true));
  foreign_scrolls_.push_back({generation_, top, bottom, n});
}

// Stores the clipped coordinates with the cells, so the area matches what restore() expects. An
// area with no overlap holds no cells.
ScreenArea Screen::save(int top, int left, int bottom, int right) const {
  ScreenArea a;
  a.top = std::max(top, 0);
  a.left = std::max(left, 0);
  a.bottom = std::min(bottom, kRows - 1);
  a.right = std::min(right, kCols - 1);
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) a.cells.push_back(at(r, c));
  return a;
}

void Screen::restore(const ScreenArea& a) {
  if (a.bottom < a.top || a.right < a.left) return;
  size_t width = static_cast<size_t>(a.right - a.left + 1);
  // The copy below reads cells row by row without a check, so the count must match exactly: 2 rows
  // of 3 columns need 6. A mismatched area is ignored as a whole.
  if (a.cells.size() != width * static_cast<size_t>(a.bottom - a.top + 1)) return;
  if (a.top < 0 || a.left < 0 || a.bottom >= kRows || a.right >= kCols) return;
  size_t i = 0;
  for (int r = a.top; r <= a.bottom; ++r)
    for (int c = a.left; c <= a.right; ++c) cells_[r * kCols + c] = a.cells[i++];
  own_area(a.top, a.left, a.bottom, a.right);
  touch();
}

void Screen::move(int row, int col) {
  row_ = std::clamp(row, 0, kRows - 1);
  // The column may equal kCols, the position just after the last cell, as after a full row is
  // written.
  col_ = std::clamp(col, 0, kCols);
  touch();
}

}  // namespace tavimo
