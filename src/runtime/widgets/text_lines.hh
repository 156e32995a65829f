// Line structure of memo texts: hard line ends (CR LF, or a bare LF on input), the editor's
// soft breaks (141 LF, never taken from inside a UTF-8 character) and the word wrap shared by
// the editor and the memo helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo::memo {

inline constexpr unsigned char kSoftByte = 141;

enum class LineEnd : uint8_t { kNone, kHard, kSoft };

struct RawLine {
  std::string bytes;
  LineEnd end = LineEnd::kNone;
};

// Length of the valid UTF-8 sequence (shortest form, no surrogates, at most U+10FFFF) that
// starts at s[i], or 0 when none does.
size_t utf8_seq_len(std::string_view s, size_t i);
bool is_valid_utf8(std::string_view s);
// Decodes text already known to be valid UTF-8.
std::u32string utf8_decode(std::string_view s);
void utf8_append(std::string& out, char32_t c);
std::string utf8_encode(std::u32string_view s);

// Splits a text into lines. The last line has LineEnd::kNone (it may be empty: a text that
// ends in a line end has an empty last line); an empty text is one empty line.
std::vector<RawLine> split_lines(std::string_view text);

inline bool is_blank(char32_t c) {
  return c == U' ' || c == U'\t';
}

// The editor's wrap: where to cut a line longer than `width` so that its first part holds at
// most `width` characters and ends in a blank when it can (the blanks stay on the upper line,
// so joining the parts gives back the line). Returns 1..width.
size_t editor_break(std::u32string_view s, size_t width);
// The lengths of the pieces the editor's wrap makes of a paragraph; at least one piece.
std::vector<size_t> editor_wrap(std::u32string_view s, size_t width);

}  // namespace tavimo::memo
