/*
 * Makes the mail directory named by the current table record when it is missing, or shows the
 * command that would. make_missing_mail_dir reads the record, returns quietly when there is
 * nothing to do, and otherwise lets PostOffice create the folder. A refusal or an AdminError ends
 * in tell, which wraps its text through lines_of and waits for a key.
 */
#include "directory/new_mail_dir.hh"

#include <string>
#include <vector>

#include "directory/office_group.hh"
#include "directory/postoffice.hh"
#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// Words broken into lines of at most `width` characters.
std::vector<std::string> lines_of(const std::string& text, size_t width) {
  std::vector<std::string> out;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    at = end + 1;
    // The 1 is the space before the word. At width 10, "mail to ANNA now" breaks before ANNA (7 +
    // 1 + 4 = 12); a word longer than the width gets a line of its own, uncut.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

// The text, and the command to run on a line of its own.
void tell(Runtime& rt, const std::string& text, const std::string& command = "") {
  rt.clear();
  int row = 8;
  for (const std::string& line : lines_of(text, 76)) rt.say(row++, 2, line);
  // row is the first free row here, so ++row leaves a gap: three lines of text fill 8 to 10, the
  // command goes on 12 and the prompt on 14.
  if (!command.empty()) rt.say(++row, 4, command);
  rt.say(row + 2, 2, "Press any key to continue...");
  rt.kb.wait_key();
}

}  // namespace

void make_missing_mail_dir(Session& s) {
  Runtime& rt = s.rt;
  const std::string name = trim(rt.table.get("NAME"));
  const std::string maildir = trim(rt.table.get("MAILDIR"));
  if (name.empty() || maildir.empty()) return;
  std::string host;
  if (!rt.files.host_path(maildir, &host)) return;  // delivery names what is wrong
  if (rt.env.stat(host).kind != FileInfo::Kind::kMissing) return;

  std::string office = rt.env.current_dir();
  if (office.empty()) office = ".";
  const std::string command = "tavimo-admin --dir " + office + " protect " + name;
  // Made by anyone else, the folder would be theirs, and its user could not read the mail.
  const uint32_t me = rt.env.user_id();
  // account_of_user gives -1 when the user has no account; an ordinary account is then refused and
  // root still passes.
  const bool may_give = me == 0 || account_of_user(rt.env, name) == static_cast<int>(me);
  if (!may_give) {
    tell(rt,
         "The mail directory " + host + " of " + name +
             " does not exist yet, and only the administrator can make it for " + name +
             "'s account. Until then mail to " + name +
             " cannot be delivered. The administrator must run:",
         command);
    return;
  }
  std::vector<std::string> warnings;
  try {
    PostOffice po(rt.env, "");
    // Must be set before make_mail_dir, which drops its ownership warnings when there is no
    // callback.
    po.set_warnings([&](const std::string& w) { warnings.push_back(w); });
    po.make_mail_dir(maildir, name);
  } catch (const AdminError& e) {
    tell(rt,
         "The mail directory " + host + " of " + name + " could not be made: " + e.what() +
             ". The administrator must run:",
         command);
    return;
  }
  if (!warnings.empty()) tell(rt, "Made the mail directory " + host + ", but " + warnings[0]);
}

}  // namespace tavimo
