#include "mail/screen_safe_text.hh"

#include "runtime/text/codepage.hh"
#include "runtime/text/decode.hh"

namespace tavimo {

namespace {

// UTF-8 filtered byte by byte: C1 controls are C2 80 to C2 9F.
std::string filter_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (c == '\n') {
      out += "\r\n";
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
    } else if (c == '\t' || (c >= 0x20 && c != 0x7F)) {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string screen_safe_text(std::string_view text) {
  if (is_utf8(text)) return filter_utf8(text);
  return filter_utf8(to_utf8(decode_input(text, true)));
}

}  // namespace tavimo
