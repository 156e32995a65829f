#include "mail/header_text.hh"

#include "mail/inbound_message.hh"

namespace tavimo {

std::string unfold(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  bool blank = false;
  for (char c : v) {
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') {
      blank = true;
      continue;
    }
    if (blank && !out.empty()) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

std::string header_line(const std::string& name, std::string_view value) {
  std::string v = screen_safe_text(value);
  for (char& c : v)
    if (c == '\r' || c == '\n') c = ' ';
  v = unfold(v);
  if (v.size() > kMaxHeaderShown) {
    size_t cut = kMaxHeaderShown;
    while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
    v = v.substr(0, cut) + "...";
  }
  return name + ": " + v + "\r\n";
}

std::string body_lines(const std::string& safe) {
  std::string out = safe;
  if (!out.empty() && (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0))
    out += "\r\n";
  return out;
}

std::string readable_text(const std::string& block, const std::string& body,
                          const std::string& listing) {
  std::string r;
  r.reserve(block.size() + body.size() + listing.size() + 4);
  if (!block.empty()) r = block + "\r\n";
  r += body;
  if (!body.empty() && !listing.empty()) r += "\r\n";
  r += listing;
  return r;
}

}  // namespace tavimo
