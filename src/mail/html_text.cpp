/*
 * Turns HTML into plain text in one pass over the bytes, without building a tree. html_to_text
 * copies text to the output, uses tag_name and breaks_line to decide where a tag ends a line, and
 * asks reference to decode an ampersand in text or decline it. Two pieces of state carry the
 * layout from byte to byte: the count of line ends just written and a blank that is owed but not
 * yet written.
 */
#include "mail/html_text.hh"

#include <cstdint>

#include "runtime/text/decode.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f';
}

// The tag name at the start of `tag` (the text between < and >), in lower case, without a
// leading '/'.
std::string tag_name(std::string_view tag, bool* closing) {
  // "br/" gives "br", "/P" gives "p" with *closing set, and "a href=x" gives "a".
  size_t i = 0;
  *closing = !tag.empty() && tag[0] == '/';
  if (*closing) ++i;
  size_t j = i;
  while (j < tag.size() && !is_space(tag[j]) && tag[j] != '/' && tag[j] != '>') ++j;
  return lower(std::string(tag.substr(i, j - i)));
}

bool breaks_line(const std::string& name) {
  static const char* const kBlocks[] = {"br",         "p",   "div", "li", "tr", "h1", "h2",
                                        "h3",         "h4",  "h5",  "h6", "ul", "ol", "table",
                                        "blockquote", "pre", "hr",  "dt", "dd"};
  for (const char* b : kBlocks)
    if (name == b) return true;
  return false;
}

// A character reference starting at html[i] ('&'); its length in `*used`, 0 when it is none.
std::string reference(std::string_view html, size_t i, size_t* used) {
  *used = 0;
  const size_t end = html.find(';', i);
  // The semicolon may stand at most 10 bytes after the ampersand, so a lone "&" in running text
  // does not swallow words up to a distant semicolon.
  if (end == std::string_view::npos || end - i > 10) return "";
  const std::string_view name = html.substr(i + 1, end - i - 1);
  std::string out;
  if (!name.empty() && name[0] == '#') {
    uint32_t v = 0;
    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
    size_t k = hex ? 2 : 1;
    if (k >= name.size()) return "";
    for (; k < name.size(); ++k) {
      const char c = name[k];
      int d = c >= '0' && c <= '9'          ? c - '0'
              : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
              : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                            : -1;
      // Tested before the multiplication: v is at most 0x10FFFF there, so the new value is at most
      // 0x10FFFFF and cannot overflow 32 bits. "#x41" takes v through 4 to 0x41, the letter A.
      if (d < 0 || v > 0x10FFFF) return "";
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    out = to_utf8(std::u32string(1, static_cast<char32_t>(v)));
  } else {
    static const struct {
      const char* name;
      const char* text;
    } kNamed[] = {{"amp", "&"},   {"lt", "<"},   {"gt", ">"},          {"quot", "\""},
                  {"apos", "'"},  {"nbsp", " "}, {"copy", "\xC2\xA9"}, {"hellip", "..."},
                  {"mdash", "-"}, {"ndash", "-"}};
    for (const auto& n : kNamed)
      if (name == n.name) out = n.text;
    // An unknown name leaves *used at 0, and the caller then copies the "&" itself as text.
    if (out.empty()) return "";
  }
  *used = end - i + 1;
  return out;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  std::string out;
  out.reserve(html.size() / 2);
  int newlines = 2;  // at the start, as after an empty line: no leading blank lines
  bool pending_space = false;
  auto line_break = [&] {
    pending_space = false;
    // Two line ends in a row make one empty line and further breaks add nothing, so "</p><p>"
    // leaves the same gap as "</p>" alone.
    if (newlines < 2) {
      out += '\n';
      ++newlines;
    }
  };
  size_t i = 0;
  while (i < html.size()) {
    const char c = html[i];
    if (c == '<') {
      if (html.substr(i, 4) == "<!--") {
        const size_t e = html.find("-->", i + 4);
        i = e == std::string_view::npos ? html.size() : e + 3;
        continue;
      }
      const size_t e = html.find('>', i + 1);
      // A "<" with no ">" after it ends the conversion, and the rest is dropped.
      if (e == std::string_view::npos) break;
      bool closing = false;
      const std::string name = tag_name(html.substr(i + 1, e - i - 1), &closing);
      i = e + 1;
      if (!closing && (name == "script" || name == "style" || name == "head" || name == "title")) {
        // Skip to the matching close tag: its content is not text to read.
        const std::string close = "</" + name;
        size_t k = i;
        for (;;) {
          k = html.find("</", k);
          if (k == std::string_view::npos) break;
          if (lower(std::string(html.substr(k, close.size()))) == close) break;
          k += 2;
        }
        if (k == std::string_view::npos) break;
        const size_t ke = html.find('>', k);
        i = ke == std::string_view::npos ? html.size() : ke + 1;
        continue;
      }
      if (breaks_line(name)) {
        // The name has passed breaks_line, so the two-letter test can match only h1 to h6 and hr.
        if (name == "p" || name == "div" || name == "table" || name == "blockquote" ||
            name == "ul" || name == "ol" || (name.size() == 2 && name[0] == 'h')) {
          line_break();
          line_break();
        } else {
          line_break();
        }
        if (name == "li" && !closing) {
          out += "* ";
          // The bullet counts as text, so the break that ends the item is written even when the
          // item is empty.
          newlines = 0;
        }
      }
      continue;
    }
    if (is_space(c)) {
      // Blanks after a line end are dropped; after text, a run of them becomes one blank, written
      // only if more text follows on that line.
      pending_space = newlines == 0;
      ++i;
      continue;
    }
    if (pending_space) out += ' ';
    pending_space = false;
    newlines = 0;
    if (c == '&') {
      size_t used = 0;
      const std::string r = reference(html, i, &used);
      if (used > 0) {
        out += r;
        i += used;
        continue;
      }
    }
    out += c;
    ++i;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  if (!out.empty()) out += '\n';
  return out;
}

}  // namespace tavimo
