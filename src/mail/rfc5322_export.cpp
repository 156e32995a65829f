#include "mail/rfc5322_export.hh"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "directory/addresses.hh"
#include "mail/outbound_message.hh"
#include "runtime/text/decode.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A name for content, not a defence against anyone: two 64-bit multiply-xorshift lanes over
// eight bytes at a time.
std::string content_hash(std::string_view a, std::string_view b) {
  uint64_t h1 = 0x9e3779b97f4a7c15ull, h2 = 0xc2b2ae3d27d4eb4full;
  auto mix = [&](uint64_t w) {
    h1 = (h1 ^ w) * 0xff51afd7ed558ccdull;
    h1 ^= h1 >> 32;
    h2 = (h2 + w) * 0xc4ceb9fe1a85ec53ull;
    h2 ^= h2 >> 29;
  };
  for (std::string_view part : {a, b}) {
    size_t i = 0;
    for (; i + 8 <= part.size(); i += 8) {
      uint64_t w = 0;
      // The word is built by shifts, first byte lowest, so the hash does not depend on the
      // machine's byte order.
      for (int k = 7; k >= 0; --k) w = (w << 8) | static_cast<unsigned char>(part[i + k]);
      mix(w);
    }
    uint64_t w = 0;
    for (size_t k = part.size(); k > i; --k) w = (w << 8) | static_cast<unsigned char>(part[k - 1]);
    // The 0 to 7 bytes left over fill at most 56 bits, which leaves the top byte for the part's
    // length modulo 256. The step runs even when nothing is left over and so marks where a part
    // ends: ("ab", "c") and ("a", "bc") feed the lanes different words.
    mix(w ^ (static_cast<uint64_t>(part.size()) << 56));
  }
  h1 ^= h2 >> 17;
  h2 ^= h1 >> 23;
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx",
                static_cast<unsigned long long>(h1 * 0x94d049bb133111ebull),
                static_cast<unsigned long long>(h2 * 0xbf58476d1ce4e5b9ull));
  return buf;
}

// Encodes three bytes into four characters, padding a short last group with "=": the single byte
// "M" gives "TQ==". A `line` above 0 breaks the output after that many characters and ends it with
// a line end; 0 gives one unbroken string, as encoded words need.
std::string base64(std::string_view in, size_t line = 76) {
  std::string out;
  out.reserve(in.size() / 3 * 4 + in.size() / 54 + 8);
  size_t col = 0;
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) v |= static_cast<unsigned char>(in[i + 2]);
    out += kBase64[(v >> 18) & 63];
    out += kBase64[(v >> 12) & 63];
    out += i + 1 < in.size() ? kBase64[(v >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kBase64[v & 63] : '=';
    col += 4;
    if (line > 0 && col >= line) {
      out += '\n';
      col = 0;
    }
  }
  if (line > 0 && col > 0) out += '\n';
  return out;
}

// Stricter than plain_byte: tabs and line ends fail too, since header words and filename
// parameters must not carry them raw. An empty string passes.
bool ascii_only(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80 || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool plain_byte(unsigned char c) {
  return c < 0x20 ? c == '\t' || c == '\r' || c == '\n' : c < 0x7f;
}

// True when every byte is printable ASCII, a tab or a line end: eight bytes at a time, since
// nearly every message is.
bool plain_ascii(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // A byte equal to 0x7f becomes zero here, so the zero-byte test below finds it.
    const uint64_t del = w ^ (kOnes * 0x7f);
    // The three terms flag bytes from 0x80 up, bytes below 0x20 and the byte 0x7f. A borrow can
    // also flag a neighbouring byte, and tabs and line ends are flagged though allowed, so a
    // nonzero result only means that the eight bytes must be checked one by one.
    const uint64_t odd =
        (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) | ((del - kOnes) & ~del & kHighs);
    if (odd == 0) continue;
    for (size_t k = 0; k < 8; ++k)
      if (!plain_byte(static_cast<unsigned char>(s[i + k]))) return false;
  }
  for (; i < s.size(); ++i)
    if (!plain_byte(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// The text as the reader shows it, as UTF-8 with LF line ends: control characters other
// than tab and line ends as their glyphs.
std::string shown_text(std::string_view bytes) {
  // Plain ASCII text is shown as it is; only the rest needs decoding.
  const bool plain = plain_ascii(bytes);
  const std::string text = plain ? std::string(bytes) : to_utf8(decode_text(bytes, U"\t\r\n"));
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  // CR LF and a lone CR both become one LF: "a\r\nb\rc" gives "a\nb\nc". The step past a following
  // LF keeps a pair from counting as two line ends.
  for (size_t cr; (cr = text.find('\r', at)) != std::string::npos; at = cr + 1) {
    out.append(text, at, cr - at);
    out += '\n';
    if (cr + 1 < text.size() && text[cr + 1] == '\n') ++cr;
  }
  out.append(text, at, std::string::npos);
  return out;
}

// Encoded words (RFC 2047, UTF-8, base64) for `text`, whole characters in each, joined by
// folding white space; decoders join adjacent words without a blank.
std::string encoded_words(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // 45 bytes make 60 base64 characters, and with the 12 characters around them a word is 72
    // long, within the 75 that RFC 2047 allows. The cut then moves back to the start of a UTF-8
    // character.
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && end > i && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    // Reached when all the bytes stepped over were continuation bytes, which valid UTF-8 does not
    // have; cutting in the middle keeps the loop moving.
    if (end == i) end = std::min(text.size(), i + 45);
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + base64(text.substr(i, end - i), 0) + "?=";
    i = end;
  }
  return out;
}

// A header line, folded: words that are not plain short ASCII are sent as encoded words,
// runs of them together so that the blanks between them survive. Quotes around an encoded
// run are dropped (no decoder looks inside quotes).
std::string header(std::string_view name, std::string_view value) {
  // Splitting at blanks reduces each run of them to a single blank in the header.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ') ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ' ') ++j;
    if (j > i) words.push_back(value.substr(i, j - i));
    i = j;
  }
  // A word cannot be folded inside, so a very long ASCII word is encoded as well. That breaks it
  // into short pieces and keeps the line under the 998 characters a mail line may have.
  auto plain = [](std::string_view w) { return ascii_only(w) && w.size() <= 900; };
  std::string out(name);
  out += ':';
  size_t col = out.size();
  auto put = [&](const std::string& piece) {
    // Folds before a piece that would pass column 78, but not before the first one, which would
    // leave the name alone on its line. The blank added next marks the new line as a continuation.
    if (col + 1 + piece.size() > 78 && col > name.size() + 1) {
      out += "\n";
      col = 0;
    }
    out += ' ';
    out += piece;
    // A run of several encoded words carries its own folds, so the column counts from the last of
    // them.
    const size_t nl = piece.rfind('\n');
    col = nl == std::string::npos ? col + 1 + piece.size() : piece.size() - nl - 1;
  };
  for (size_t w = 0; w < words.size();) {
    if (plain(words[w])) {
      put(std::string(words[w]));
      ++w;
      continue;
    }
    std::string run;
    while (w < words.size() && !plain(words[w])) {
      if (!run.empty()) run += ' ';
      run += words[w++];
    }
    if (run.size() >= 2 && run.front() == '"' && run.back() == '"')
      run = run.substr(1, run.size() - 2);
    put(encoded_words(run));
  }
  out += '\n';
  return out;
}

// The domain the office's own names are written with.
const std::string& written_domain(const ExportContext& context) {
  static const std::string kNone = "localhost";
  return context.domains.empty() ? kNone : context.domains.front();
}

// A mail name as the display name of an address: as it is when it is words of atoms (text
// beyond ASCII goes out as encoded words), else quoted.
std::string display_name(const std::string& name) {
  bool atoms = true;
  for (unsigned char c : name)
    if (c < 0x80 && c != ' ' && !std::isalnum(c) &&
        std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) ==
            std::string_view::npos)
      atoms = false;
  if (atoms) return name;
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// The user `mail_name` as an address: "NAME <address>", with the address mail from that user
// goes out from. A name that no address can stand for becomes a group without members under
// that name, so that no reader takes somebody else's address for it.
std::string name_address(std::string_view mail_name, const ExportContext& context) {
  const std::string name = trim(mail_name);
  const std::string address = user_address(context.config, name, context.domains);
  return display_name(name) + (address.empty() ? " :;" : " <" + address + ">");
}

// A group letter or "*" (everybody) names nobody's address: an RFC 5322 group without
// members, named for the office, which no reader takes for an address or answers to.
std::string office_group(const std::string& item, const std::string& domain) {
  const std::string who = item == "*" ? "everybody" : "group " + item;
  return "\"Tavimo office " + domain + ", " + who + "\":;";
}

// A list of mail names, group letters and "*" (comma separated, as the program writes its
// To line) as addresses and groups.
std::string name_addresses(std::string_view list, const ExportContext& context) {
  std::string out;
  size_t i = 0;
  while (i <= list.size()) {
    size_t comma = list.find(',', i);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string item = trim(list.substr(i, comma - i));
    if (!item.empty()) {
      if (!out.empty()) out += ", ";
      // A mail name has two characters at least.
      out += item.size() == 1 ? office_group(item, written_domain(context))
                              : name_address(item, context);
    }
    i = comma + 1;
  }
  return out;
}

// The addr-spec inside an address header value: the part in <>, or the first word with "@".
std::string addr_spec(std::string_view value) {
  const size_t lt = value.find('<');
  if (lt != std::string_view::npos) {
    const size_t gt = value.find('>', lt);
    // An empty "<>" does not count as an address; the search for a word with "@" follows.
    if (gt != std::string_view::npos && gt > lt + 1)
      return std::string(value.substr(lt + 1, gt - lt - 1));
  }
  size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() && value[i] == ' ') ++i;
    size_t j = i;
    while (j < value.size() && value[j] != ' ' && value[j] != ',') ++j;
    std::string_view w = value.substr(i, j - i);
    if (w.find('@') != std::string_view::npos) return std::string(w);
    i = j + 1;
  }
  return "";
}

// An envelope sender for the "From " line: one word, no blanks or controls.
std::string envelope_of(const std::string& spec) {
  // Also the case when addr_spec found no address in the From value.
  if (spec.empty()) return "MAILER-DAEMON";
  std::string out;
  for (unsigned char c : spec) out += (c <= ' ' || c == 0x7f) ? '_' : static_cast<char>(c);
  return out;
}

// The body as 8bit text, or quoted-printable when a line is too long for a mail line.
void add_body(std::string* headers, std::string* body_out, std::string_view body) {
  bool long_line = false;
  for (size_t at = 0; at < body.size() && !long_line;) {
    const size_t nl = body.find('\n', at);
    const size_t end = nl == std::string_view::npos ? body.size() : nl;
    // 998 bytes without the LF is the longest line RFC 5322 allows, so a line of exactly 998 still
    // goes out unencoded.
    long_line = end - at > 998;
    at = end + 1;
  }
  const bool ascii = plain_ascii(body);  // the text has no control characters left
  *headers += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n";
  if (!long_line) {
    *headers += ascii ? "Content-Transfer-Encoding: 7bit\n" : "Content-Transfer-Encoding: 8bit\n";
    *body_out = body;
    if (!body_out->empty() && body_out->back() != '\n') *body_out += '\n';
    return;
  }
  *headers += "Content-Transfer-Encoding: quoted-printable\n";
  std::string& out = *body_out;
  size_t col = 0;
  static const char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < body.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(body[i]);
    if (c == '\n') {
      out += '\n';
      col = 0;
      continue;
    }
    // A blank or tab at the end of a line is written as =20 or =09, because quoted-printable
    // decoders drop bare trailing white space.
    const bool last_on_line = i + 1 == body.size() || body[i + 1] == '\n';
    std::string piece;
    if (c == '=' || c >= 0x80 || (c < 0x20 && c != '\t') ||
        ((c == ' ' || c == '\t') && last_on_line)) {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    } else {
      piece = std::string(1, static_cast<char>(c));
    }
    // Leaves room for the "=" of the soft line break, so no line passes 76 characters. A
    // three-character escape is never split: at column 73 it would reach 76, so the break comes
    // first.
    if (col + piece.size() > 75) {
      out += "=\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
}

// A filename parameter: quoted when it is plain ASCII, otherwise RFC 2231 percent-encoded.
std::string filename_param(const std::string& key, std::string_view name) {
  // A quote or backslash also leads to percent-encoding, so the quoted form needs no escapes. The
  // name is UTF-8 by now: "é.txt" becomes UTF-8''%C3%A9.txt.
  bool plain = ascii_only(name);
  for (char c : name)
    if (c == '"' || c == '\\') plain = false;
  if (plain) return key + "=\"" + std::string(name) + "\"";
  std::string out = key + "*=UTF-8''";
  static const char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : name) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '-' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// The parts of a message before its Message-ID is known. The ID covers `headers` and `body` but
// not `mime`.
struct Built {
  std::string headers;  // From to Subject, for the Message-ID
  std::string mime;     // MIME headers
  std::string body;
};

ExportedMessage finish(Built b, const std::string& envelope, int64_t date,
                       const ExportContext& context, const std::string& id = "") {
  ExportedMessage m;
  m.envelope_sender = envelope_of(envelope);
  m.date = date;
  m.message_id = !id.empty() ? id : content_hash(b.headers, b.body) + "@" + written_domain(context);
  m.text.reserve(b.headers.size() + b.mime.size() + b.body.size() + 80);
  m.text = b.headers;
  m.text += "Message-ID: <" + m.message_id + ">\n";
  m.text += b.mime;
  m.text += '\n';
  m.text += b.body;
  return m;
}

ExportedMessage transferred_file(const MailFile& file, const ExportContext& context) {
  const std::string name = to_utf8(decode_text(file.name));
  const std::string from = file.owner_account.empty()
                               ? "MAILER-DAEMON"
                               : file.owner_account + "@" + written_domain(context);
  Built b;
  b.headers = header("From", from);
  b.headers += header("To", name_address(context.mailbox_name, context));
  b.headers += header("Date", rfc5322_date(file.mtime));
  b.headers += header("Subject", "File " + name);
  const std::string boundary = "tavimo-" + content_hash(file.name, file.bytes);
  b.mime = "MIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"" + boundary + "\"\n";
  b.body = "--" + boundary + "\nContent-Type: text/plain; charset=UTF-8\n";
  b.body += "Content-Transfer-Encoding: 8bit\n\n";
  b.body += "The file " + name + " (" + std::to_string(file.bytes.size()) +
            " bytes) was transferred to you.\n";
  b.body += "--" + boundary + "\nContent-Type: application/octet-stream; " +
            filename_param("name", name) + "\nContent-Disposition: attachment; " +
            filename_param("filename", name) + "\nContent-Transfer-Encoding: base64\n\n";
  b.body += base64(file.bytes);
  b.body += "--" + boundary + "--\n";
  return finish(std::move(b), from, file.mtime, context);
}

}  // namespace

// Accepts text whose first four lines are From:, To:, Date: and an empty line, in that order and
// case, each ended by LF. `*out` is written only on success; `body_at` is the offset just after
// the empty line.
bool parse_program_header(std::string_view text, ProgramHeader* out) {
  size_t at = 0;
  std::string lines[4];
  for (std::string& line : lines) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return false;
    line = std::string(text.substr(at, nl - at));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = nl + 1;
  }
  if (lines[0].rfind("From:", 0) != 0 || lines[1].rfind("To:", 0) != 0 ||
      lines[2].rfind("Date:", 0) != 0 || !lines[3].empty())
    return false;
  out->from = trim(lines[0].substr(5));
  out->to = trim(lines[1].substr(3));
  out->date = trim(lines[2].substr(5));
  out->body_at = at;
  return true;
}

size_t original_headers_length(std::string_view body) {
  static const char* const kNames[] = {
      "From: ", "Reply-To: ", "To: ", "Cc: ", "Date: ", "Subject: ", "Message-ID: "};
  constexpr size_t kCount = std::size(kNames);
  size_t at = 0, next_name = 0;
  bool from = false;
  for (;;) {
    const size_t nl = body.find('\n', at);
    if (nl == std::string_view::npos) return 0;
    const std::string_view line = body.substr(at, nl - at);
    at = nl + 1;
    if (line.empty()) return from ? at : 0;
    size_t n = next_name;
    while (n < kCount && line.rfind(kNames[n], 0) != 0) ++n;
    if (n == kCount) return 0;
    if (n == 0) from = true;
    if (!from) return 0;
    next_name = n + 1;
  }
}

namespace {

// Indexed by tm_wday (0 = Sunday) and tm_mon (0 = January). Mail dates need these English names
// whatever the locale.
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct tm utc(int64_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  // gmtime_r fails when the year does not fit; time 0 then stands in, so callers always get valid
  // indexes for the name tables.
  if (gmtime_r(&t, &tm) == nullptr) gmtime_r(&(t = 0), &tm);
  return tm;
}

}  // namespace

// Date header form, in UTC: 0 gives "Thu, 01 Jan 1970 00:00:00 +0000".
std::string rfc5322_date(int64_t seconds) {
  const struct tm tm = utc(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

// The same moment in asctime order without a zone, the day padded with a blank: 0 gives "Thu Jan
// 1 00:00:00 1970".
std::string mbox_date(int64_t seconds) {
  const struct tm tm = utc(seconds);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %04d", kDays[tm.tm_wday],
                kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

ExportedMessage export_message(const MailFile& file, const ExportContext& context) {
  std::string_view bytes = file.bytes;
  if (!bytes.empty() && bytes.back() == '\x1a') bytes.remove_suffix(1);
  const std::string text = shown_text(bytes);
  ProgramHeader ph;
  if (!parse_program_header(text, &ph)) return transferred_file(file, context);

  std::string_view body = std::string_view(text).substr(ph.body_at);
  std::string from, reply_to, to, cc, date, subject, id;
  if (const size_t n = original_headers_length(body); n > 0) {
    std::string_view block = body.substr(0, n);
    body.remove_prefix(n);
    size_t at = 0;
    while (at < block.size()) {
      const size_t nl = block.find('\n', at);
      const std::string_view line = block.substr(at, nl - at);
      at = nl + 1;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view key = line.substr(0, colon);
      const std::string value = trim(line.substr(colon + 1));
      if (key == "From") from = value;
      if (key == "To") to = value;
      if (key == "Cc") cc = value;
      if (key == "Date") date = value;
      if (key == "Subject") subject = value;
      if (key == "Reply-To") reply_to = value;
      if (key == "Message-ID") id = value;
    }
  }
  if (from.empty()) {
    // A sender who is not a user of the office is written as the address itself.
    from = ph.from.find('@') != std::string::npos ? ph.from : name_address(ph.from, context);
  }
  if (to.empty()) to = name_addresses(ph.to, context);
  if (date.empty()) date = rfc5322_date(file.mtime);

  Built b;
  b.headers = header("From", from);
  if (!reply_to.empty()) b.headers += header("Reply-To", reply_to);
  if (!to.empty()) b.headers += header("To", to);
  if (!cc.empty()) b.headers += header("Cc", cc);
  b.headers += header("Date", date);
  if (!subject.empty()) b.headers += header("Subject", subject);
  add_body(&b.mime, &b.body, body);
  // A message from outside keeps the id it came with.
  if (id.size() > 2 && id.front() == '<' && id.back() == '>') id = id.substr(1, id.size() - 2);
  return finish(std::move(b), addr_spec(from), file.mtime, context, clean_message_id(id));
}

}  // namespace tavimo
