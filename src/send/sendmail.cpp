#include "send/sendmail.hh"

#include <cmath>
#include <cstdio>

#include <algorithm>
#include <vector>

#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/alert.hh"
#include "runtime/widgets/form.hh"
#include "runtime/widgets/memoedit.hh"
#include "send/copy_group.hh"
#include "send/dead_letter.hh"
#include "send/mail_out.hh"
#include "send/recipients.hh"
#include "send/sendone.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

std::string header(Session& s, const std::string& userlist) {
  Runtime& rt = s.rt;
  const std::string crlf = "\r\n";
  return "From: " + s.USER + crlf + "To:   " + trim(userlist) + crlf +
         "Date: " + date_and_time(rt.env.now(), rt.set.british_dates) + crlf + crlf;
}

// Tells the user why a list cannot be sent, in the alert window.
void refuse(Runtime& rt, const std::string& why) {
  AlertRequest req;
  req.title = "Mail Not Sent";
  for (const std::string& line : memolines(why, 60)) req.lines.push_back(rtrim(line));
  KVXOOPS(rt, req);
}

// The recipient prompt on row 24, the field filled with `typed`. A single name is looked up
// at once and the table left on that user; the addresses are sorted into `out` and checked.
// false when there is nothing to compose: an empty entry, Esc, an unknown name or an address
// that cannot be sent to (reported here).
bool read_recipients(Session& s, const std::string& typed, RecipientList* list, MailOut* out) {
  Runtime& rt = s.rt;
  // An answer's list may be longer than a typed one: the field then holds it whole.
  std::string USERLIST = typed;
  USERLIST.resize(std::max<size_t>(256, typed.size() + 64), ' ');
  rt.clear_eol(24, 0);
  rt.say(24, 0, "User(s)/Group(s) to send to ..");
  std::vector<Get> gets{Get::var(24, 31, "USERLIST", USERLIST, "@!")};
  gets[0].cp437 = true;  // compared with table text
  ReadResult r = read_gets(rt, gets);
  if (r.exit_key == 27) return false;
  if (trim(USERLIST).empty()) return false;

  *list = normalise_list(USERLIST);
  if (const std::string why = plan_mail_out(s, list->text, out); !why.empty()) {
    refuse(rt, why);
    return false;
  }
  // One address is not looked up as a name.
  if (!list->single || !out->addresses.empty()) return true;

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

// Lines of the console, each on a new line, wrapped at 79 columns.
void say_lines(Runtime& rt, const std::string& text) {
  each_memoline(text, 79, [&](const std::string& line) {
    rt.out.newline();
    rt.out.text(rtrim(line));
  });
}

// What the send did not deliver: the users of the office it missed and the addresses that
// did not go out, kept together in one dead.letter entry; what to say of it.
struct Unserved {
  std::vector<std::string> names;  // users only; the addresses are the MailOut's
  std::string kept;
};

Unserved keep_unserved(Session& s, SendState& st, bool cut_short,
                       const std::vector<std::string>& addresses) {
  Unserved u;
  u.names = st.addressees.not_served(cut_short || st.stopped);
  std::vector<std::string> missed = u.names;
  missed.insert(missed.end(), addresses.begin(), addresses.end());
  if (!missed.empty()) u.kept = keep_unserved_letter(s.rt.env, s.BUFFER, missed);
  return u;
}

// Below the report's own text: the recipients that got nothing for want of a mail directory,
// the names and group letters of the list that matched nobody, the users and the addresses
// the send missed, and where its text was kept. Whether anything was said.
bool say_misses(Runtime& rt, const SendState& st, const std::vector<std::string>& unmatched,
                const MailOut& out, const Unserved& unserved) {
  bool said = false;
  auto say = [&](const std::string& text) {
    rt.out.newline();
    say_lines(rt, text);
    said = true;
  };
  if (!st.no_mail_directory.empty())
    say("No mail directory, nothing sent to: " + joined(st.no_mail_directory) + ".");
  if (!unmatched.empty()) say("No user matched: " + joined(unmatched) + ".");
  if (!unserved.names.empty())
    say("Not sent to " + std::to_string(unserved.names.size()) +
        " user(s): " + joined(unserved.names) + ".");
  if (!out.not_sent.empty())
    say("NOT sent to " + std::to_string(out.not_sent.size()) +
        " address(es): " + joined(out.not_sent) + ". " + out.why_not + ".");
  if (!unserved.kept.empty()) say_lines(rt, unserved.kept);
  if (out.copy_failed) say("No copy of what went out could be kept in your mail directory.");
  return said;
}

void report(Session& s, SendState& st, const std::vector<std::string>& unmatched,
            const MailOut& out, const Unserved& unserved) {
  Runtime& rt = s.rt;
  if (st.NUMSENT == 0 && out.handed_over.empty()) {
    // What went wrong comes first: the prompt keeps the bottom row.
    if (say_misses(rt, st, unmatched, out, unserved)) rt.out.newline();
    rt.out.newline();
    rt.out.text("NO MAIL SENT, Press any key to continue...");
    rt.kb.wait_key();
    return;
  }
  const std::string crlf = "\r\n";
  const std::string head = "Your mail addressed:" + crlf + crlf + st.USERLIST + crlf + crlf;
  // USERS becomes the report around the names it holds, in place: after a send to everybody
  // they are most of a megabyte.
  std::string& text = st.USERS;
  if (st.NUMSENT > 0) {
    text.insert(0, head + "was sent to " + std::to_string(st.NUMSENT) + " user(s): " + crlf + crlf);
    text += ".";
    if (!out.handed_over.empty()) text += crlf + crlf + "and ";
  } else {
    text = head;
  }
  if (!out.handed_over.empty())
    text += "was handed to the mail server for " + std::to_string(out.handed_over.size()) +
            " address(es): " + crlf + crlf + joined(out.handed_over) + ".";
  // Wrapped once, a line at a time: a send to everybody has thousands of report lines.
  each_memoline(st.USERS, 79, [&](const std::string& line) {
    rt.out.newline();
    rt.out.text(line);
  });
  say_misses(rt, st, unmatched, out, unserved);
  rt.out.newline();
  rt.out.newline();
  rt.out.text("Press any key to continue...");
  rt.kb.wait_key();
}

// Whether the send goes to the user of the current record of a list.
bool selected(Runtime& rt, const SendState& st, const MailOut& out) {
  const std::string name = rt.table.get("NAME");
  return selects(st.USERLIST, name, rt.table.get("GROUPS")) || reached_by_address(out, name);
}

// The users of the office the send goes to, in the order their copies go out, and the
// elements of a list that select nobody: taken before the first copy, so that they can be
// named even when the server no longer answers.
void address(Runtime& rt, const RecipientList& list, const MailOut& out, SendState& st,
             std::vector<std::string>* unmatched) {
  if (list.single) {
    st.addressees.add(rt.table.recno(), trim(rt.table.get("NAME")));
    return;
  }
  *unmatched = list_elements(st.USERLIST);
  for (rt.table.go_top(); !rt.table.eof(); rt.table.skip(1)) {
    const std::string name = rt.table.get("NAME"), groups = rt.table.get("GROUPS");
    if (selected(rt, st, out)) st.addressees.add(rt.table.recno(), trim(name));
    std::erase_if(*unmatched,
                  [&](const std::string& e) { return element_selects(e, name, groups); });
  }
  st.addressees.shrink();
}

// A copy to every user of the office addressed, until the last or until the sender stops the
// send.
void deliver(Session& s, SendState& st, const RecipientList& list, const MailOut& out,
             std::vector<std::string>* unmatched) {
  Runtime& rt = s.rt;
  if (list.single) {
    // One address: a local copy when it names a user of the office.
    if (!out.addresses.empty() &&
        (out.local_names.empty() || !rt.table.seek(out.local_names[0] + " ")))
      return;
    address(rt, list, out, st, unmatched);
    SENDONE(s, st);
  } else {
    Files::TrustCheckedFolders trust(rt.files);
    address(rt, list, out, st, unmatched);
    CopyGroup copies(s, st);
    try {
      // A table the server stops answering between copies is waited for as a copy is.
      TableWait wait(rt);
      for (rt.table.go_top(); !rt.table.eof(); rt.table.skip(1)) {
        if (selected(rt, st, out)) copies.send();
        // Stopped: the table is not read again, as the server holding it does not answer.
        if (st.stopped) break;
      }
    } catch (const SendStopped&) {
      st.stopped = true;
    }
    copies.publish();
  }
}

}  // namespace

void SENDMAIL(Session& s) {
  send_draft(s, Draft{});
}

void send_draft(Session& s, const Draft& draft) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SENDMAIL");

  RecipientList list;
  MailOut out;
  if (!read_recipients(s, draft.recipients, &list, &out)) return;
  out.cc = draft.cc;
  out.in_reply_to = draft.in_reply_to;
  out.references = draft.references;

  // Composition.
  rt.clear();
  rt.screen.box(1, 0, 23, 79, Screen::kSingleFrame, rt.colors.standard);
  rt.say(24, 0, "Press F1 for help, F10 to send, Esc to abort");
  MemoArgs args;
  args.text = header(s, list.text) + draft.text;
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
  s.editor_help = {"A first line  Subject: ...  is the subject of mail to addresses"};
  s.BUFFER = memoedit(rt, args);
  s.editor_help.clear();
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
  try {
    deliver(s, st, list, out, &unmatched);
  } catch (ProgramEnd& end) {
    // A hang-up or a fatal error in the middle: the users not reached yet are unserved too,
    // and no address was handed over.
    const Unserved cut = keep_unserved(s, st, true, out.external);
    if (!cut.kept.empty())
      end.message += (end.message.empty() ? "" : "\n") + ("tavimo: " + cut.kept);
    throw;
  }
  send_out(s, &out);
  // Kept before the alert waits for a key, which a hang-up may end.
  const Unserved unserved = keep_unserved(s, st, false, out.not_sent);
  say_not_handed_over(rt, out, unserved.kept);
  report(s, st, unmatched, out, unserved);
  s.BUFFER.clear();
}

}  // namespace tavimo
