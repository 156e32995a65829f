/*
 * Checks the From line that opens a message against the account owning the file and, where they
 * disagree, splices that account's name into the line. writer_note changes nothing itself: it
 * returns byte offsets into `head` with the text to put there, and with_note builds the new string
 * from them. The offsets therefore fit only a text that begins with the same bytes as `head`.
 */
#include "mail/writer_note.hh"

#include <fcntl.h>

#include "runtime/os/files.hh"
#include "runtime/text/text.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

bool blank_char(char c) {
  return c == ' ' || c == '\t';
}

// The account that owns the mail directory of the user `name`; false when there is no such
// user, or the user has no mail directory to be found.
bool mailbox_owner_of(Session& s, const std::string& name, uint32_t* uid) {
  Table& t = s.rt.table;
  if (name.empty() || !t.is_open() || !t.has_index()) return false;
  if (name.size() > static_cast<size_t>(t.field_len("NAME"))) return false;
  // The blank after the name keeps BOB from finding BOBBY.
  if (!t.seek(name + " ") || !t.found()) return false;
  const std::string dir = trim(t.get("MAILDIR"));
  std::string host;
  if (dir.empty() || !s.rt.files.host_path(dir, &host)) return false;
  Env& env = s.rt.env;
  // O_PATH needs no read permission on the directory itself, so a private mail directory can still
  // be asked for its owner; O_DIRECTORY refuses other kinds of file.
  const int fd = env.open(host, O_PATH | O_DIRECTORY);
  if (fd < 0) return false;
  const FileInfo info = env.fstat(fd);
  env.close(fd);
  *uid = info.uid;
  return info.kind == FileInfo::Kind::kDirectory;
}

std::string account_text(Env& env, uint32_t uid) {
  Account a;
  return env.account_of(uid, &a) && !a.name.empty() ? a.name : "uid " + std::to_string(uid);
}

}  // namespace

WriterNote writer_note(Session& s, std::string_view head, bool whole, uint32_t writer) {
  WriterNote note;
  Env& env = s.rt.env;
  if (writer == 0 || writer == env.user_id() || (s.deliver_uid && writer == *s.deliver_uid))
    return note;
  const size_t from = head.find_first_not_of(" \t\r\n");
  if (from == std::string_view::npos || head.size() - from < 5) return note;
  if (lower(std::string(head.substr(from, 5))) != "from:") return note;
  size_t end = head.find_first_of("\r\n\x1a", from);
  if (end == std::string_view::npos) {
    if (!whole) return note;
    end = head.size();
  }
  // For "From: BOB  " and a line end, `end` is 11, `at` steps back to 9 and `name_at` moves up to
  // 6: the name is [6, 9) and the note replaces [9, 11).
  size_t at = end;
  while (at > from + 5 && blank_char(head[at - 1])) --at;
  size_t name_at = from + 5;
  while (name_at < at && blank_char(head[name_at])) ++name_at;
  uint32_t owner = 0;
  if (mailbox_owner_of(s, upper(std::string(head.substr(name_at, at - name_at))), &owner) &&
      owner == writer)
    return note;
  note.at = at;
  note.end = end;
  note.text = "  (written by " + account_text(env, writer) + ")";
  return note;
}

// An `end` past the text gives the text back unchanged, so the second substr cannot throw.
std::string with_note(std::string_view text, const WriterNote& note) {
  if (note.text.empty() || note.end > text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size() + note.text.size());
  out.append(text.substr(0, note.at));
  out += note.text;
  out.append(text.substr(note.end));
  return out;
}

}  // namespace tavimo
