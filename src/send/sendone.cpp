#include "send/sendone.hh"

#include "send/mail_copy.hh"

#include <algorithm>

#include "directory/mail_rights.hh"
#include "mail/msgfiles.hh"
#include "runtime/os/files.hh"
#include "runtime/os/remote_fs.hh"
#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/memoedit.hh"
#include "send/notify.hh"
#include "session/session.hh"

namespace tavimo {

void RetryNotice::show(Runtime& rt, const std::string& path, const std::string& reason) {
  std::string text = "Trying to mail file " + path + ". Press Esc to abort...";
  if (!reason.empty()) text += " " + reason;
  show_text(rt, std::move(text));
}

void RetryNotice::show_text(Runtime& rt, std::string text) {
  if (rows_above_ > 0)
    rt.screen.move(std::max(0, rt.screen.row() - rows_above_), 0);
  else
    rt.out.cr();
  // Blanks over what a longer notice before it (another reason) showed.
  const int width = static_cast<int>(from_utf8(text).size());
  if (width < width_) text += std::string(width_ - width, ' ');
  rt.out.text(text);
  width_ = std::max(width, width_);
  rows_above_ = width_ > 0 ? (width_ - 1) / kCols : 0;
  rt.refresh();
}

namespace {

// The console's word on a copy given up with Esc, answered with a key: the rest of the send
// with it while the file server does not answer.
void say_given_up(Runtime& rt, bool no_answer) {
  rt.out.newline();
  rt.out.text(no_answer ? "Send stopped, press any key to continue..."
                        : "Send aborted, press any key to continue...");
  rt.kb.wait_key();
  rt.out.newline();
}

}  // namespace

Delivery deliver_retrying(Session& s, const std::string& maildir, const std::string& text) {
  Runtime& rt = s.rt;
  LocalTime t = rt.env.now();
  std::string path;
  RetryNotice notice;
  bool no_answer = false;
  while (!deliver_copy(rt.files, maildir, text, t, &path)) {
    const std::string reason = refused_path_reason(rt.files, path, errno);
    // Esc gives up this copy, or every copy left while the server does not answer.
    no_answer = reason == kServerNotAnswering;
    if (rt.kb.inkey() == 27) {
      say_given_up(rt, no_answer);
      return no_answer ? Delivery::kStopped : Delivery::kAborted;
    }
    notice.show(rt, path, no_answer ? reason + " Esc stops the send." : reason);
    // Names the delivery agent took ahead in a burst cost one tick, not their seconds.
    t = past_names_taken_ahead(rt.files, maildir, next_tick(rt.env, t));
  }
  return Delivery::kWritten;
}

TableWait::TableWait(Runtime& rt) : rt_(rt) {
  rt_.table.while_unanswered([this] {
    if (rt_.kb.inkey() == 27) {
      say_given_up(rt_, true);
      throw SendStopped{};
    }
    notice_.show_text(rt_, std::string(kServerNotAnswering) + " Esc stops the send.");
    next_tick(rt_.env, rt_.env.now());
  });
}

TableWait::~TableWait() {
  rt_.table.while_unanswered({});
}

void tally_copy(Runtime& rt, SendState& st, Delivery d, uint32_t recno, const std::string& name) {
  if (d == Delivery::kWritten) {
    st.addressees.served(recno);
    count_sent(rt, st, name);
    return;
  }
  st.addressees.missed(recno);
  if (d == Delivery::kStopped) st.stopped = true;
}

const std::string& copy_text(Session& s, SendState& st) {
  // BUFFER is compared with the text last converted, so a changed message is converted again. The
  // returned reference shows the new text from then on.
  if (!st.text_made || st.text_of != s.BUFFER) {
    st.text_of = s.BUFFER;
    st.text = hardcr(s.BUFFER);
    st.text_made = true;
  }
  return st.text;
}

void count_sent(Runtime& rt, SendState& st, const std::string& name) {
  rt.out.newline();
  ++st.NUMSENT;
  if (!st.USERS.empty()) st.USERS += ", ";
  st.USERS += trim(name);
}

bool skipped_without_mail_directory(Runtime& rt, SendState& st) {
  if (!trim(rt.table.get("MAILDIR")).empty()) return false;
  st.no_mail_directory.push_back(trim(rt.table.get("NAME")));
  return true;
}

void SENDONE(Session& s, SendState& st) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SENDONE");
  if (skipped_without_mail_directory(rt, st)) return;
  const Delivery d = deliver_retrying(s, rt.table.get("MAILDIR"), copy_text(s, st));
  if (d == Delivery::kWritten) notify_recipient(s, !trim(s.USERDIR).empty());
  tally_copy(rt, st, d, rt.table.recno(), rt.table.get("NAME"));
}

}  // namespace tavimo
