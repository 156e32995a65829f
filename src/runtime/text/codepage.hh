// Code page 437, the code page of the text in the user table, and the conversions of input
// text (UTF-8, or Windows-1252 when it is not valid UTF-8) into it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/text/decode.hh"

namespace tavimo {

// The byte that holds `c` in code page 437: the printable ASCII characters and the 128
// characters above them; nothing for a control character or a character it has not.
std::optional<unsigned char> unicode_to_cp437(char32_t c);

// The capital of a letter by Unicode's simple case mapping (é -> É, σ -> Σ, ÿ -> Ÿ); other
// characters unchanged.
char32_t unicode_upper(char32_t c);
std::u32string unicode_upper(std::u32string_view s);

// (is_utf8() is in decode.hh.)
// Input text: UTF-8, or Windows-1252 when `windows1252` (what a file that is not valid UTF-8
// was most likely written in).
std::u32string decode_input(std::string_view bytes, bool windows1252);

// `s` in code page 437; false, with `refused` set to the first character it cannot hold.
bool encode_cp437(std::u32string_view s, std::string* out, char32_t* refused = nullptr);

// Stored table text as UTF-8: UTF-8 when it is valid UTF-8 (tables other tools wrote),
// otherwise code page 437.
std::string table_text_to_utf8(std::string_view bytes);
// Typed or given text in the table's code page, when it can hold every character; otherwise
// the text unchanged (it then matches nothing stored in code page 437).
std::string utf8_to_table_text(std::string_view utf8);
// The same in capitals (a mail name given in the environment).
std::string utf8_to_upper_table_text(std::string_view utf8);

}  // namespace tavimo
