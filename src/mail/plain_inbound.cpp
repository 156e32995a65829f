#include "mail/plain_inbound.hh"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "mail/header_text.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

struct Header {
  std::string name;  // lower case
  std::string value;
};

std::string trimmed(std::string_view v) {
  size_t a = 0, b = v.size();
  while (a < b && (v[a] == ' ' || v[a] == '\t' || v[a] == '\n')) ++a;
  while (b > a && (v[b - 1] == ' ' || v[b - 1] == '\t' || v[b - 1] == '\n')) --b;
  return std::string(v.substr(a, b - a));
}

// The header lines and the body; false unless every header line is plain ASCII without
// encoded words and an empty line ends them.
bool split(std::string_view raw, std::vector<Header>* headers, std::string_view* body) {
  size_t pos = 0;
  for (;;) {
    const size_t nl = raw.find('\n', pos);
    if (nl == std::string_view::npos) return false;
    std::string_view line = raw.substr(pos, nl - pos);
    pos = nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      *body = raw.substr(pos);
      return !headers->empty();
    }
    for (char c : line)
      if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    if (line.find("=?") != std::string_view::npos) return false;
    if (line[0] == ' ' || line[0] == '\t') {
      if (headers->empty()) return false;
      headers->back().value += '\n';
      headers->back().value += line;
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    Header h;
    for (char c : line.substr(0, colon)) {
      if (c <= ' ') return false;
      h.name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    h.value = std::string(line.substr(colon + 1));
    headers->push_back(std::move(h));
  }
}

bool atom_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("!#$%&'*+-/=?^_`{|}~", c);
}

// local@domain (or a local part alone) of atoms and dots.
bool addr_spec(const std::string& a) {
  const size_t at = a.find('@');
  const std::string local = a.substr(0, at);
  if (local.empty() || local.front() == '.' || local.back() == '.' ||
      local.find("..") != std::string::npos)
    return false;
  for (char c : local)
    if (!atom_char(c) && c != '.') return false;
  if (at == std::string::npos) return true;
  const std::string domain = a.substr(at + 1);
  if (domain.empty() || domain.front() == '.' || domain.back() == '.' ||
      domain.find("..") != std::string::npos)
    return false;
  for (char c : domain)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') return false;
  return true;
}

bool display_words(const std::string& w) {
  if (w.empty()) return false;
  for (char c : w)
    if (!atom_char(c) && c != ' ') return false;
  return true;
}

// The addr-spec with its domain in lower case, as the sender is kept.
std::string mailbox_key(const std::string& a) {
  const size_t at = a.rfind('@');
  return at == std::string::npos ? a : a.substr(0, at) + lower(a.substr(at));
}

// An address list of plain mailboxes ("a@b", "Name <a@b>", "a@b (Name)") as the reader
// shows it ("Name <a@b>", joined by ", "), and its first addr-spec; false for anything else.
bool address_list(const std::string& value, std::string* text, std::string* first) {
  const std::string v = unfold(value);
  if (v.empty() || v.find_first_of("\"\\;:[]") != std::string::npos) return false;
  text->clear();
  first->clear();
  size_t start = 0;
  for (;;) {
    const size_t comma = v.find(',', start);
    const std::string e =
        trimmed(v.substr(start, comma == std::string::npos ? comma : comma - start));
    std::string addr, name;
    const size_t lt = e.find('<'), open = e.find('(');
    if (lt != std::string::npos) {
      if (open != std::string::npos || e.back() != '>' ||
          e.find('<', lt + 1) != std::string::npos || e.find('>') != e.size() - 1)
        return false;
      name = trimmed(e.substr(0, lt));
      addr = e.substr(lt + 1, e.size() - lt - 2);
      if (!display_words(name)) return false;
    } else if (open != std::string::npos) {
      if (e.back() != ')' || e.find('(', open + 1) != std::string::npos ||
          e.find(')') != e.size() - 1)
        return false;
      addr = trimmed(e.substr(0, open));
      name = trimmed(e.substr(open + 1, e.size() - open - 2));
      if (!display_words(name)) return false;
    } else {
      if (e.find_first_of("<>)") != std::string::npos) return false;
      addr = e;
    }
    if (!addr_spec(addr)) return false;
    if (!text->empty()) *text += ", ";
    *text += name.empty() ? addr : unfold(name) + " <" + addr + ">";
    if (first->empty()) *first = mailbox_key(addr);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

int month_of(const std::string& m) {
  static const char* names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i)
    if (lower(m) == names[i]) return i + 1;
  return 0;
}

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// "[Www, ]D Mon YYYY HH:MM[:SS] +hhmm|-hhmm|GMT|UT|UTC [(comment)]" in seconds since the
// epoch; false for any other form.
bool date_seconds(const std::string& value, int64_t* out) {
  std::vector<std::string> w;
  std::string v = unfold(value);
  const size_t comment = v.find('(');
  if (comment != std::string::npos) {
    if (v.back() != ')') return false;
    v = trimmed(v.substr(0, comment));
  }
  size_t start = 0;
  while (start < v.size()) {
    size_t sp = v.find(' ', start);
    if (sp == std::string::npos) sp = v.size();
    w.push_back(v.substr(start, sp - start));
    start = sp + 1;
  }
  if (!w.empty() && w[0].size() == 4 && w[0][3] == ',') w.erase(w.begin());
  if (w.size() != 5) return false;
  auto digits = [](const std::string& s, size_t lo, size_t hi) {
    if (s.size() < lo || s.size() > hi) return false;
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
  };
  const int month = month_of(w[1]);
  if (!digits(w[0], 1, 2) || month == 0 || !digits(w[2], 4, 4)) return false;
  const std::string& t = w[3];
  if ((t.size() != 5 && t.size() != 8) || t[2] != ':' || (t.size() == 8 && t[5] != ':'))
    return false;
  if (!digits(t.substr(0, 2), 2, 2) || !digits(t.substr(3, 2), 2, 2) ||
      (t.size() == 8 && !digits(t.substr(6, 2), 2, 2)))
    return false;
  const int hour = std::stoi(t.substr(0, 2)), minute = std::stoi(t.substr(3, 2)),
            second = t.size() == 8 ? std::stoi(t.substr(6, 2)) : 0;
  const int day = std::stoi(w[0]);
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  int offset = 0;
  const std::string& z = w[4];
  if ((z[0] == '+' || z[0] == '-') && digits(z.substr(1), 4, 4)) {
    offset = (std::stoi(z.substr(1, 2)) * 60 + std::stoi(z.substr(3, 2))) * 60;
    if (z[0] == '-') offset = -offset;
  } else if (z != "GMT" && z != "UT" && z != "UTC") {
    return false;
  }
  *out = days_from_civil(std::stoi(w[2]), month, day) * 86400 + hour * 3600 + minute * 60 + second -
         offset;
  return true;
}

// text/plain, in ASCII or UTF-8, with no other parameter.
bool plain_text_type(const std::string& value) {
  std::string v = lower(unfold(value));
  size_t semi = v.find(';');
  if (trimmed(v.substr(0, semi)) != "text/plain") return false;
  while (semi != std::string::npos) {
    const size_t next = v.find(';', semi + 1);
    const std::string p =
        trimmed(v.substr(semi + 1, next == std::string::npos ? next : next - semi - 1));
    semi = next;
    if (p.empty()) continue;
    std::string charset = p.rfind("charset=", 0) == 0 ? trimmed(p.substr(8)) : "";
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
    if (charset != "utf-8" && charset != "us-ascii") return false;
  }
  return true;
}

// Quoted-printable body text decoded, for the plain form alone: "=XX" in capitals, "=" at a
// line's end, no blank before a line's end. false for anything else.
bool quoted_printable(std::string_view body, std::string* out) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : (c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1);
  };
  out->clear();
  out->reserve(body.size());
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    const bool last = nl == std::string_view::npos;
    if (last) nl = body.size();
    std::string_view line = body.substr(pos, nl - pos);
    std::string_view end = last ? "" : "\n";
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
      end = "\r\n";
    }
    pos = nl + 1;
    if (!line.empty() && (line.back() == ' ' || line.back() == '\t')) return false;
    bool soft = false;
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '=') {
        *out += line[i];
        continue;
      }
      if (i + 1 == line.size()) {
        soft = true;
        break;
      }
      if (i + 2 >= line.size() || hex(line[i + 1]) < 0 || hex(line[i + 2]) < 0) return false;
      *out += static_cast<char>(hex(line[i + 1]) * 16 + hex(line[i + 2]));
      i += 2;
    }
    if (!soft) *out += end;
  }
  return true;
}

}  // namespace

bool convert_plain_inbound(std::string_view raw, InboundMessage* out) {
  std::vector<Header> headers;
  std::string_view body;
  if (!split(raw, &headers, &body)) return false;
  const Header* one[7] = {};  // from, reply-to, to, cc, sender, date, subject
  const Header* id = nullptr;
  static const char* const kOnce[] = {"from", "reply-to", "to", "cc", "sender", "date", "subject"};
  InboundMessage m;
  bool received = false, quoted = false;
  for (const Header& h : headers) {
    for (int i = 0; i < 7; ++i) {
      if (h.name != kOnce[i]) continue;
      if (one[i] != nullptr) return false;
      one[i] = &h;
    }
    if (h.name == "message-id") {
      if (id != nullptr) return false;
      id = &h;
    } else if (h.name == "content-type") {
      if (!plain_text_type(h.value)) return false;
    } else if (h.name == "content-transfer-encoding") {
      const std::string cte = lower(trimmed(h.value));
      if (cte == "quoted-printable") {
        quoted = true;
      } else if (cte != "7bit" && cte != "8bit") {
        return false;
      }
    } else if (h.name == "content-disposition") {
      return false;
    } else if (h.name == "received") {
      received = true;
    } else if (h.name == "delivered-to") {
      std::string v = trimmed(h.value);
      if (v.size() > 2 && v.front() == '<' && v.back() == '>') v = v.substr(1, v.size() - 2);
      if (!addr_spec(v)) return false;
      m.delivered_to.push_back(mailbox_key(v));
      if (!received) ++m.delivered_to_here;
    }
  }

  // In the GMime reader's order: From, Reply-To, To, Cc, Date, Subject, Message-ID.
  std::string block, text, first;
  static const char* const kShown[] = {"From", "Reply-To", "To", "Cc"};
  for (int i = 0; i < 4; ++i) {
    if (one[i] == nullptr) continue;
    if (!address_list(one[i]->value, &text, &first)) return false;
    block += header_line(kShown[i], text);
    if (i == 0) m.sender = screen_safe_text(first);
  }
  if (one[4] != nullptr) {
    if (!address_list(one[4]->value, &text, &first)) return false;
    if (m.sender.empty()) m.sender = screen_safe_text(first);
  }
  if (one[5] != nullptr) {
    if (!date_seconds(one[5]->value, &m.date)) return false;
    block += header_line("Date", one[5]->value);
  }
  if (one[6] != nullptr) block += header_line("Subject", one[6]->value);
  if (id != nullptr) {
    const std::string v = trimmed(id->value);
    if (v.size() < 3 || v.front() != '<' || v.back() != '>' ||
        v.find_first_of("<> \t\n", 1) != v.size() - 1)
      return false;
    m.message_id = v.substr(1, v.size() - 2);
    block += header_line("Message-ID", v);
  }
  std::string decoded;
  if (quoted && !quoted_printable(body, &decoded)) return false;
  m.readable = readable_text(block, body_lines(screen_safe_text(quoted ? decoded : body)), "");
  *out = std::move(m);
  return true;
}

}  // namespace tavimo
