#include "directory/alter.hh"

#include <string>
#include <vector>

#include "directory/new_mail_dir.hh"
#include "runtime/os/remote_fs.hh"
#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/form.hh"
#include "session/session.hh"

namespace tavimo {
namespace {

// How soon after the form replaces the waiting message a key still answers the message.
constexpr double kAnswerSeconds = 0.5;

// The digits 1234 followed by four blanks become four blanks followed by 1234.
std::string right_justified(const std::string& s) {
  size_t end = s.find_last_not_of(' ');
  if (end == std::string::npos) return s;
  return std::string(s.size() - end - 1, ' ') + s.substr(0, end + 1);
}

constexpr const char* kNoAnswer = "The file server does not answer, please try again later.";

// Takes the append lock that every copy's new names go through; false when the user gave up.
bool lock_names(Session& s) {
  Runtime& rt = s.rt;
  while (!rt.table.lock_appends()) {
    const bool lost = server_not_answering(errno);
    rt.clear();
    if (lost)
      rt.say(11, 11, kNoAnswer);
    else
      rt.say(11, 12, "Someone else is adding a record, please try again later.");
    rt.say(13, 28, "Press any key to return ...");
    if (rt.kb.inkey(1) != 0) return false;
  }
  return true;
}

void name_in_use(Runtime& rt) {
  rt.clear_eol(23, 0);
  rt.screen.move(24, 0);
  rt.out.text(std::string(14, ' ') + "This user name is already in use, press any key to exit..");
  rt.kb.wait_key();
}

// A changed name of the current record is stored only when no other active record has it.
void store_name(Session& s, const std::string& name) {
  Table& t = s.rt.table;
  std::string padded = name;
  padded.resize(static_cast<size_t>(t.field_len("NAME")), ' ');
  if (t.get("NAME") == padded) return;
  if (!lock_names(s)) return;
  bool taken = t.key_in_use(padded, t.recno());
  if (!taken) t.put("NAME", padded);
  t.unlock_appends();
  if (taken) name_in_use(s.rt);
}

// The record lock of ALTER; false when the user gave up waiting. `waited` is set when it was
// not free at once.
bool lock_record(Runtime& rt, bool* waited) {
  Table& t = rt.table;
  while (!t.lock()) {
    const bool lost = server_not_answering(errno);
    *waited = true;
    rt.clear();
    if (lost)
      rt.say(11, 11, kNoAnswer);
    else
      rt.say(11, 10, "Someone else is altering this record, please try again later.");
    if (rt.kb.inkey(5) != 0) return false;
  }
  return true;
}

struct Row {
  int row;
  const char* label;
  const char* field;
  const char* picture;
  const char* valid;
};
const Row kFormRows[] = {
    {5, "USER NAME ........", "NAME", "@!", "(len(alltrim(name))<>1)"},
    {7, "MAIL DIRECTORY ...", "MAILDIR", "@!", ""},
    {9, "SEND COMMAND .....", "COMMAND", "@S40", ""},
    {12, "FULL NAME ........", "FULLNAME", "", ""},
    {14, "LOCATION .........", "LOCATION", "", ""},
    {16, "PHONE NUMBER .....", "PHONE", "", ""},
    {18, "MAIL GROUPS ......", "GROUPS", "@!", ""},
};
constexpr size_t kFields = sizeof kFormRows / sizeof kFormRows[0];

void draw_form(Runtime& rt) {
  rt.clear();
  rt.screen.box(1, 0, 23, 79, Screen::kSingleFrame, rt.colors.standard);
  for (const Row& r : kFormRows) rt.say(r.row, 20, r.label);
  rt.say(21, 20, "PgDn to save, F1 for help, Esc aborts.");
}

// The form's values go into the record only when it is saved, so that a save the file
// server did not answer leaves them in the form, to be saved again.
bool store_form(Runtime& rt, const std::string (&values)[kFields]) {
  Table& t = rt.table;
  if (!t.answering()) return false;
  for (size_t i = 1; i < kFields; ++i)
    if (t.get(kFormRows[i].field) != values[i]) t.put(kFormRows[i].field, values[i]);
  return true;
}

}  // namespace

void ALTER(Session& s) {
  Runtime& rt = s.rt;
  Table& t = rt.table;
  ProcScope proc(rt.kb, "ALTER");
  bool waited = false;
  if (!lock_record(rt, &waited)) return;
  // NAME is stored when the form ends, as one step with the test that no other user has it.
  std::string values[kFields];
  std::vector<Get> gets;
  for (size_t i = 0; i < kFields; ++i) {
    const Row& r = kFormRows[i];
    values[i] = t.get(r.field);
    gets.push_back(Get::var(r.row, 39, r.field, values[i], r.picture, r.valid));
    gets.back().cp437 = true;  // table text
    gets.back().width = t.field_len(r.field);
  }
  std::string& name = values[0];
  for (bool saved = false; !saved;) {
    draw_form(rt);
    // After a wait the form takes the message's place only once it is drawn, and nobody types
    // into a form within moments of seeing it: a key that comes by then answers the message.
    bool answered = false;
    read_gets(rt, gets, [&] {
      if (!waited) return true;
      rt.refresh();
      answered = rt.kb.inkey(kAnswerSeconds) != 0;
      return !answered;
    });
    waited = false;
    if (answered) {
      t.unlock();
      return;
    }
    saved = store_form(rt, values);
    if (!saved) {
      rt.clear_eol(24, 0);
      rt.say(24, 1, "The file server does not answer: nothing is saved. Press any key ...");
      rt.kb.wait_key();
      // Its locks may not have outlived the outage: the record's is taken anew.
      t.unlock();
      if (!lock_record(rt, &waited)) return;
    }
  }

  const bool deleted = trim(name).empty();
  if (deleted) {
    // Marked first: a crash before the name is blanked leaves the user removed, never blank.
    t.delete_record();
    t.put("NAME", name);
  } else {
    name = name.substr(name.find_first_not_of(' '));
    store_name(s, name);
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
  gets[0].cp437 = true;  // compared with and stored as table text
  read_gets(rt, gets);
  if (trim(username).empty()) return;

  t.seek(username);
  if (t.found()) {
    name_in_use(rt);
    return;
  }
  // The test that the name is new and the append that stores it are one step under the
  // append lock, so that no other copy stores the name in between.
  if (!lock_names(s)) return;
  if (t.key_in_use(username)) {
    t.unlock_appends();
    name_in_use(rt);
    return;
  }
  // Appended with its name in one step, so that a crash leaves no blank record behind.
  bool appended = t.append_image(t.record_image({{"NAME", username}}));
  t.unlock_appends();
  if (!appended) return;
  ALTER(s);
}

}  // namespace tavimo
