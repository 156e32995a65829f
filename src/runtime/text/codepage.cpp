/*
 * Converts text between Unicode, code page 437 and Windows-1252 and maps letters to capitals. The
 * way into code page 437 is a table built at first use by inverting cp437_to_unicode; encode_cp437
 * looks up each character there and stops at the first one without a byte. The two functions that
 * start from UTF-8 build on it and fall back to the bytes they were given, so their callers get
 * text in either case.
 */
#include "runtime/text/codepage.hh"

#include <array>

#include "runtime/text/decode.hh"

namespace tavimo {
namespace {

// Windows-1252 0x80-0x9F; 0 where the code page leaves a byte undefined (taken as Latin-1).
constexpr char32_t kWin1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

struct Reverse {
  // Only bytes from 0x80 up are entered, so 0 in the map can mean that a character has no byte.
  Reverse() {
    for (int b = 0x80; b <= 0xFF; ++b) {
      char32_t c = cp437_to_unicode(static_cast<unsigned char>(b));
      if (c < 0x10000) map[c] = static_cast<unsigned char>(b);
    }
  }
  std::array<unsigned char, 0x10000> map{};
};

const Reverse& reverse() {
  static const Reverse r;
  return r;
}

}  // namespace

std::optional<unsigned char> unicode_to_cp437(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return static_cast<unsigned char>(c);
  // Turns away control characters and DEL, and keeps the index below within the table.
  if (c < 0x80 || c >= 0x10000) return std::nullopt;
  unsigned char b = reverse().map[c];
  if (b == 0) return std::nullopt;
  return b;
}

char32_t unicode_upper(char32_t c) {
  if (c >= U'a' && c <= U'z') return c - 32;
  if (c < 0xB5) return c;
  if (c == 0xB5) return 0x39C;  // micro sign: Greek capital mu
  // The division sign 0xF7 stands among the small letters but has no capital.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: capitals on even code points, with a few exceptions.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
    return (c & 1) ? c - 1 : c;
  // In these two ranges the capitals are odd: 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  if (c == 0x131) return U'I';
  if (c == 0x17F) return U'S';
  if (c == 0x192) return 0x191;
  // Greek.
  if (c >= 0x3B1 && c <= 0x3C9) return c == 0x3C2 ? 0x3A3 : c - 32;
  if (c == 0x3AC) return 0x386;
  // Accented Greek letters lie at other distances from their capitals: 0x3AD becomes 0x388 here,
  // and 0x3CD becomes 0x38E below.
  if (c >= 0x3AD && c <= 0x3AF) return c - 37;
  if (c == 0x3CC) return 0x38C;
  if (c == 0x3CD || c == 0x3CE) return c - 63;
  // Cyrillic.
  if (c >= 0x430 && c <= 0x44F) return c - 32;
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

std::u32string unicode_upper(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out) c = unicode_upper(c);
  return out;
}

std::u32string decode_input(std::string_view bytes, bool windows1252) {
  if (!windows1252) return from_utf8(bytes);
  std::u32string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char b = static_cast<unsigned char>(ch);
    char32_t c = b;
    // A byte without an entry keeps its own value: 0x80 becomes 0x20AC, but 0x81 stays 0x81.
    if (b >= 0x80 && b < 0xA0 && kWin1252[b - 0x80] != 0) c = kWin1252[b - 0x80];
    out += c;
  }
  return out;
}

bool encode_cp437(std::u32string_view s, std::string* out, char32_t* refused) {
  // After a failure `out` holds the part converted so far, so use it only when the result is true.
  out->clear();
  out->reserve(s.size());
  for (char32_t c : s) {
    std::optional<unsigned char> b = unicode_to_cp437(c);
    if (!b) {
      if (refused) *refused = c;
      return false;
    }
    *out += static_cast<char>(*b);
  }
  return true;
}

std::string table_text_to_utf8(std::string_view bytes) {
  return to_utf8(decode_text(bytes));
}

std::string utf8_to_table_text(std::string_view utf8) {
  std::string out;
  if (is_utf8(utf8) && encode_cp437(from_utf8(utf8), &out)) return out;
  return std::string(utf8);
}

std::string utf8_to_upper_table_text(std::string_view utf8) {
  std::string out;
  if (is_utf8(utf8) && encode_cp437(unicode_upper(from_utf8(utf8)), &out)) return out;
  // Starts again from the input, since a failed encoding leaves a partial result in `out`. Only
  // ASCII letters are raised, which keeps multi-byte sequences whole.
  out = std::string(utf8);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace tavimo
