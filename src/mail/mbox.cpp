/*
 * Writes messages in mbox form and splits such files again. append_mbox_message and read_mbox
 * mirror each other: one adds a ">" to lines that quoted_from matches and an empty line at the
 * end, the other takes both away. is_mbox_from_line decides where a message begins, and
 * status_says_seen sets its read flag once its text is complete.
 */
#include "mail/mbox.hh"

#include "mail/rfc5322_export.hh"

namespace tavimo {

namespace {

// A line that mboxrd quotes: ">"* then "From ".
bool quoted_from(std::string_view line) {
  // ">>From x" skips two marks and matches; "> From x" does not, since a blank follows the mark.
  size_t i = 0;
  while (i < line.size() && line[i] == '>') ++i;
  return line.substr(i, 5) == "From ";
}

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

void append_mbox_message(std::string* out, std::string_view envelope_sender, int64_t date,
                         std::string_view message, std::string_view status) {
  *out += "From ";
  *out += envelope_sender;
  *out += ' ';
  *out += mbox_date(date);
  *out += '\n';
  size_t at = 0;
  bool in_headers = true;
  while (at < message.size()) {
    size_t nl = message.find('\n', at);
    // A last line without a line end is still written, and gets one.
    if (nl == std::string_view::npos) nl = message.size();
    const std::string_view line = message.substr(at, nl - at);
    // The first empty line ends the headers, so the Status line goes in just before it. Clearing
    // in_headers keeps later empty lines in the body from getting another.
    if (in_headers && line.empty()) {
      if (!status.empty()) {
        *out += "Status: ";
        *out += status;
        *out += '\n';
      }
      in_headers = false;
    }
    if (quoted_from(line)) *out += '>';
    *out += line;
    *out += '\n';
    at = nl + 1;
  }
  *out += '\n';
}

bool is_mbox_from_line(std::string_view line) {
  if (line.substr(0, 5) != "From ") return false;
  // A date: a time "hh:mm" and a year of four digits among the words after the sender.
  bool time = false, year = false;
  size_t i = 5, words = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j == i) break;
    const std::string_view w = line.substr(i, j - i);
    // The first word is the sender and is not tested, so a sender called "2023" is no year. "From
    // ann Tue Nov 14 22:13:20 2023" passes; "From here at 10:30" fails for want of a year.
    if (++words > 1) {
      if (w.size() >= 5 && w[2] == ':' && digits(w.substr(0, 2)) && digits(w.substr(3, 2)))
        time = true;
      if (w.size() == 4 && digits(w)) year = true;
    }
    i = j;
  }
  return time && year;
}

bool status_says_seen(std::string_view message) {
  size_t at = 0;
  while (at < message.size()) {
    size_t nl = message.find('\n', at);
    if (nl == std::string_view::npos) nl = message.size();
    std::string_view line = message.substr(at, nl - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return false;
    if (line.size() >= 7 && (line[0] == 'S' || line[0] == 's') &&
        (line.substr(1, 6) == "tatus:" || line.substr(1, 6) == "TATUS:")) {
      // The first Status header decides and later ones are not looked at: "RO" is seen, "O" is
      // not.
      return line.substr(7).find('R') != std::string_view::npos;
    }
    at = nl + 1;
  }
  return false;
}

std::vector<MailboxMessage> read_mbox(std::string_view bytes) {
  std::vector<MailboxMessage> out;
  MailboxMessage* current = nullptr;
  size_t at = 0;
  auto finish = [&] {
    if (current == nullptr) return;
    // The empty line before the next "From " line belongs to the file, not the message.
    std::string& raw = current->raw;
    // Just one line end goes, so a message of headers alone, stored with two empty lines after
    // them, keeps the one that closes its headers.
    if (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\n\n") == 0) {
      raw.pop_back();
    } else if (raw.size() >= 4 && raw.compare(raw.size() - 4, 4, "\r\n\r\n") == 0) {
      raw.resize(raw.size() - 2);
    }
    current->seen = status_says_seen(raw);
  };
  while (at < bytes.size()) {
    size_t nl = bytes.find('\n', at);
    const size_t end = nl == std::string_view::npos ? bytes.size() : nl + 1;
    std::string_view line = bytes.substr(at, end - at);
    std::string_view bare = line;
    if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
    if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
    if (is_mbox_from_line(bare)) {
      // The previous message is finished before emplace_back, which may move the elements and
      // leave `current` pointing at freed memory.
      finish();
      out.emplace_back();
      current = &out.back();
    } else if (current != nullptr) {
      // An undated "From " line also matches quoted_from but has no mark to lose, hence the test
      // for ">". ">>From x" becomes ">From x".
      if (quoted_from(bare) && bare[0] == '>') line.remove_prefix(1);
      current->raw += line;
    }
    at = end;
  }
  finish();
  return out;
}

}  // namespace tavimo
