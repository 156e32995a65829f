#include "send/sendmail.hh"

#include <cmath>
#include <cstdio>

#include <vector>

#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/form.hh"
#include "runtime/widgets/memoedit.hh"
#include "send/copy_group.hh"
#include "send/dead_letter.hh"
#include "send/recipients.hh"
#include "send/sendone.hh"
#include "session/session.hh"

namespace tavimo {

std::string date_and_time(const LocalTime& t, bool british) {
  int secs = static_cast<int>(std::floor(t.seconds));
  if (secs > 86399) secs = 86399;
  char buf[32];
  int a = british ? t.day : t.month;
  int b = british ? t.month : t.day;
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d  %02d:%02d:%02d", a % 100, b % 100, t.year % 100,
                secs / 3600, secs / 60 % 60, secs % 60);
  return buf;
}

namespace {

std::string header(Session& s, const std::string& userlist) {
  Runtime& rt = s.rt;
  const std::string crlf = "\r\n";
  return "From: " + s.USER + crlf + "To:   " + trim(userlist) + crlf +
         "Date: " + date_and_time(rt.env.now(), rt.set.british_dates) + crlf + crlf;
}

// The recipient prompt on row 24. A single name is looked up at once and the table left on
// that user. false when there is nothing to compose: an empty entry, Esc, or an unknown name
// (reported here).
bool read_recipients(Session& s, RecipientList* list) {
  Runtime& rt = s.rt;
  std::string USERLIST(256, ' ');
  rt.clear_eol(24, 0);
  rt.say(24, 0, "User(s)/Group(s) to send to ..");
  std::vector<Get> gets{Get::var(24, 31, "USERLIST", USERLIST, "@!")};
  gets[0].cp437 = true;  // compared with table text
  ReadResult r = read_gets(rt, gets);
  if (r.exit_key == 27) return false;
  if (trim(USERLIST).empty()) return false;

  *list = normalise_list(USERLIST);
  if (!list->single) return true;

  // The blank after the name keeps BOB from finding BOBBY.
  rt.table.seek(list->text + " ");
  if (rt.table.found()) return true;
  rt.clear_eol(24, 0);
  rt.clear_eol(23, 79);
  rt.screen.move(23, 79);
  rt.out.newline();
  rt.out.text(std::string(20, ' ') + "User not found, press any key to return... ");
  rt.kb.wait_key();
  return false;
}

// After the report's own text: the names and group letters of the list that matched nobody.
void say_unmatched(Runtime& rt, const std::vector<std::string>& unmatched) {
  if (unmatched.empty()) return;
  std::string text = "No user matched: ";
  for (size_t i = 0; i < unmatched.size(); ++i) text += (i > 0 ? ", " : "") + unmatched[i];
  rt.out.newline();
  for (const std::string& line : memolines(text + ".", 79)) {
    rt.out.newline();
    rt.out.text(rtrim(line));
  }
}

// The recipients that got nothing for want of a mail directory, before the prompt.
void say_no_mail_directory(Runtime& rt, const SendState& st) {
  if (st.no_mail_directory.empty()) return;
  std::string text = "No mail directory, nothing sent to: ";
  for (size_t i = 0; i < st.no_mail_directory.size(); ++i)
    text += (i > 0 ? ", " : "") + st.no_mail_directory[i];
  rt.out.newline();
  for (const std::string& line : memolines(text + ".", 79)) {
    rt.out.newline();
    rt.out.text(rtrim(line));
  }
}

// After the report's own text: the users the message did not reach, and where its text is
// kept for them (`kept`).
void say_unserved(Runtime& rt, const std::vector<std::string>& unserved, const std::string& kept) {
  if (unserved.empty()) return;
  std::string text = "Not sent to " + std::to_string(unserved.size()) + " user(s): ";
  for (size_t i = 0; i < unserved.size(); ++i) text += (i > 0 ? ", " : "") + unserved[i];
  rt.out.newline();
  for (const std::string& line : memolines(text + ".", 79)) {
    rt.out.newline();
    rt.out.text(rtrim(line));
  }
  for (const std::string& line : memolines(kept, 79)) {
    rt.out.newline();
    rt.out.text(rtrim(line));
  }
}

// What the send did not deliver, kept in dead.letter with the names it missed; what to say
// of it ("" when every user addressed was served).
struct Unserved {
  std::vector<std::string> names;
  std::string kept;
};

Unserved keep_unserved(Session& s, SendState& st, bool cut_short) {
  Unserved u;
  u.names = st.addressees.not_served(cut_short || st.stopped);
  if (!u.names.empty()) u.kept = keep_unserved_letter(s.rt.env, s.BUFFER, u.names);
  return u;
}

void report(Session& s, SendState& st, const std::vector<std::string>& unmatched,
            const Unserved& unserved) {
  Runtime& rt = s.rt;
  if (st.NUMSENT == 0) {
    say_no_mail_directory(rt, st);
    if (!st.no_mail_directory.empty()) rt.out.newline();
    rt.out.newline();
    rt.out.text("NO MAIL SENT, Press any key to continue...");
    say_unmatched(rt, unmatched);
    say_unserved(rt, unserved.names, unserved.kept);
    rt.kb.wait_key();
    return;
  }
  const std::string crlf = "\r\n";
  st.USERS = "Your mail addressed:" + crlf + crlf + st.USERLIST + crlf + crlf + "was sent to " +
             std::to_string(st.NUMSENT) + " user(s): " + crlf + crlf + st.USERS + ".";
  // Wrapped once: a send to everybody has thousands of report lines.
  for (const std::string& line : memolines(st.USERS, 79)) {
    rt.out.newline();
    rt.out.text(line);
  }
  say_no_mail_directory(rt, st);
  say_unmatched(rt, unmatched);
  say_unserved(rt, unserved.names, unserved.kept);
  rt.out.newline();
  rt.out.newline();
  rt.out.text("Press any key to continue...");
  rt.kb.wait_key();
}

// Every copy of a send to many walks the office's folders again: one seen unchanged a moment
// ago is taken as it was (as if this copy had been written that moment earlier). On a file
// server a copy alone takes longer than that moment, so there the moment is a second, no
// longer than the table's read-ahead is trusted there.
constexpr int64_t kTrustCheckedNs = 20'000'000;
constexpr int64_t kTrustCheckedRemoteNs = 1'000'000'000;

class TrustCheckedFolders {
 public:
  explicit TrustCheckedFolders(Files& files) : files_(files) {
    files_.trust_checked_folders(kTrustCheckedNs, kTrustCheckedRemoteNs);
  }
  ~TrustCheckedFolders() { files_.trust_checked_folders(0, 0); }

 private:
  Files& files_;
};

// The users the send is addressed to, in the order their copies go out.
void address(Runtime& rt, const RecipientList& list, SendState& st) {
  if (list.single) {
    st.addressees.add(rt.table.recno(), trim(rt.table.get("NAME")));
    return;
  }
  for (rt.table.go_top(); !rt.table.eof(); rt.table.skip(1)) {
    const std::string name = rt.table.get("NAME");
    if (selects(st.USERLIST, name, rt.table.get("GROUPS")))
      st.addressees.add(rt.table.recno(), trim(name));
  }
}

// A copy to every user addressed, until the last or until the sender stops the send.
void deliver(Session& s, SendState& st, const RecipientList& list,
             std::vector<std::string>* unmatched) {
  Runtime& rt = s.rt;
  if (list.single) {
    address(rt, list, st);
    SENDONE(s, st);
    return;
  }
  TrustCheckedFolders trust(rt.files);
  address(rt, list, st);
  CopyGroup copies(s, st);
  *unmatched = list_elements(st.USERLIST);
  for (rt.table.go_top(); !rt.table.eof(); rt.table.skip(1)) {
    const std::string name = rt.table.get("NAME"), groups = rt.table.get("GROUPS");
    if (selects(st.USERLIST, name, groups)) copies.send();
    std::erase_if(*unmatched,
                  [&](const std::string& e) { return element_selects(e, name, groups); });
    // Stopped: the table is not read again, as the server holding it does not answer.
    if (st.stopped) break;
  }
  copies.publish();
}

}  // namespace

void SENDMAIL(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SENDMAIL");

  RecipientList list;
  if (!read_recipients(s, &list)) return;

  // Composition.
  rt.clear();
  rt.screen.box(1, 0, 23, 79, Screen::kSingleFrame, rt.colors.standard);
  rt.say(24, 0, "Press F1 for help, F10 to send, Esc to abort");
  MemoArgs args;
  args.text = header(s, list.text);
  args.top = 2;
  args.left = 2;
  args.bottom = 22;
  args.right = 77;
  args.editable = true;
  args.line_length = 75;
  args.tab_size = 8;
  args.line = 9999;
  args.col = 0;
  args.win_row = 9999;
  args.win_col = 0;
  args.on_end = [&rt](const std::string& text) { return keep_dead_letter(rt.env, text); };
  s.BUFFER = memoedit(rt, args);
  rt.clear();
  if (rt.kb.lastkey() != 23) {
    s.BUFFER.clear();
    return;
  }

  // Delivery, on the console from the bottom row on.
  SendState st;
  st.USERLIST = list.text;
  rt.clear_eol(24, 0);
  rt.screen.move(24, 0);
  std::vector<std::string> unmatched;
  Unserved unserved;
  try {
    deliver(s, st, list, &unmatched);
    unserved = keep_unserved(s, st, false);
  } catch (ProgramEnd& end) {
    // A hang-up or a fatal error in the middle: the users not reached yet are unserved too.
    const Unserved cut = keep_unserved(s, st, true);
    if (!cut.kept.empty())
      end.message += (end.message.empty() ? "" : "\n") + ("tavimo: " + cut.kept);
    throw;
  }
  report(s, st, unmatched, unserved);
  s.BUFFER.clear();
}

}  // namespace tavimo
