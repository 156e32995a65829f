// Text as it comes from files and the user table, decoded for the screen: UTF-8 when it is
// valid UTF-8, otherwise code page 437, with control characters shown as their glyphs.
#pragma once

#include <string>
#include <string_view>

namespace tavimo {

// Code page 437 to Unicode, and the glyph shown for a control character.
char32_t cp437_to_unicode(unsigned char c);
// Decodes bytes from a file or the user table: UTF-8 when valid, otherwise code page 437.
// Control characters (C0 but the ones listed in `keep`, DEL, C1) become their cp437 glyphs.
std::u32string decode_text(std::string_view bytes, std::u32string_view keep = U"");
std::string to_utf8(std::u32string_view s);
// True when the bytes are valid UTF-8 (as decode_text decides).
bool is_utf8(std::string_view bytes);
std::u32string from_utf8(std::string_view s);
// True when every byte is printable ASCII (blank to tilde): such text decodes to itself, one
// character a byte, and shows as it is.
bool is_plain_ascii(std::string_view bytes);
// What a cell shows for `c`: control characters as their cp437 glyphs, code points that are
// no characters as the replacement character.
char32_t displayable(char32_t c);

}  // namespace tavimo
