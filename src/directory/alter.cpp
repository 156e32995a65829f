#include "directory/alter.hh"

#include <string>
#include <vector>

#include "directory/new_mail_dir.hh"
#include "runtime/form.hh"
#include "runtime/runtime.hh"
#include "runtime/text.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

// The digits 1234 followed by four blanks become four blanks followed by 1234.
std::string right_justified(const std::string& s) {
  size_t end = s.find_last_not_of(' ');
  if (end == std::string::npos) return s;
  return std::string(s.size() - end - 1, ' ') + s.substr(0, end + 1);
}

}  // namespace

void ALTER(Session& s) {
  Runtime& rt = s.rt;
  Table& t = rt.table;
  ProcScope proc(rt.kb, "ALTER");
  while (!t.lock()) {
    rt.clear();
    rt.say(11, 10, "Someone else is altering this record, please try again later.");
    if (rt.kb.inkey(5) != 0) return;
  }
  rt.clear();
  rt.screen.box(1, 0, 23, 79, Screen::kSingleFrame, rt.colors.standard);
  struct Row {
    int row;
    const char* label;
    const char* field;
    const char* picture;
    const char* valid;
  };
  const Row rows[] = {
      {5, "USER NAME ........", "NAME", "@!", "(len(alltrim(name))<>1)"},
      {7, "MAIL DIRECTORY ...", "MAILDIR", "@!", ""},
      {9, "SEND COMMAND .....", "COMMAND", "@S40", ""},
      {12, "FULL NAME ........", "FULLNAME", "", ""},
      {14, "LOCATION .........", "LOCATION", "", ""},
      {16, "PHONE NUMBER .....", "PHONE", "", ""},
      {18, "MAIL GROUPS ......", "GROUPS", "@!", ""},
  };
  std::vector<Get> gets;
  for (const Row& r : rows) {
    rt.say(r.row, 20, r.label);
    gets.push_back(Get::field(r.row, 39, t, r.field, r.picture, r.valid));
  }
  rt.say(21, 20, "PgDn to save, F1 for help, Esc aborts.");
  read_gets(rt, gets);

  const bool deleted = trim(t.get("NAME")).empty();
  if (deleted) {
    t.delete_record();
  } else {
    const std::string name = t.get("NAME");
    t.put("NAME", name.substr(name.find_first_not_of(' ')));
    t.put("PHONE", right_justified(t.get("PHONE")));
  }
  t.commit();
  t.unlock();
  if (!deleted) make_missing_mail_dir(s);
}

void ENTER(Session& s) {
  Runtime& rt = s.rt;
  Table& t = rt.table;
  ProcScope proc(rt.kb, "ENTER");
  std::string username(16, ' ');
  rt.clear_eol(24, 0);
  rt.say(24, 13, "Enter the user's name (>1 char) ...");
  std::vector<Get> gets = {
      Get::var(24, 49, "USERNAME", username, "@!", "(len(alltrim(username))<>1)")};
  read_gets(rt, gets);
  if (trim(username).empty()) return;

  t.seek(username);
  if (t.found()) {
    rt.clear_eol(23, 0);
    rt.screen.move(24, 0);
    rt.out.text(std::string(14, ' ') + "This user name is already in use, press any key to exit..");
    rt.kb.wait_key();
    return;
  }
  while (!t.append_blank()) {
    rt.clear();
    rt.say(11, 12, "Someone else is adding a record, please try again later.");
    rt.say(13, 28, "Press any key to return ...");
    if (rt.kb.inkey(1) != 0) return;
  }
  t.put("NAME", username);
  ALTER(s);
}

}  // namespace tavimo
