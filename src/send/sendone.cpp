#include "send/sendone.hh"

#include "mail/msgfiles.hh"
#include "runtime/files.hh"
#include "runtime/memoedit.hh"
#include "runtime/runtime.hh"
#include "send/notify.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

}  // namespace

bool deliver_copy(Files& files, const std::string& maildir, const std::string& text,
                  const LocalTime& now, std::string* path) {
  *path = mail_path(maildir, MSGNAME(now, ".NEW"));
  // memowrit writes under a hidden name, flushes and links without replacing.
  return files.memowrit(*path, text);
}

LocalTime next_tick(Env& env, const LocalTime& since) {
  for (;;) {
    LocalTime t = env.now();
    if (t.seconds != since.seconds || t.day != since.day || t.month != since.month ||
        t.year != since.year)
      return t;
    env.sleep_ms(5);
  }
}

void SENDONE(Session& s, SendState& st) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "SENDONE");
  const std::string maildir = rt.table.get("MAILDIR");
  const std::string text = hardcr(s.BUFFER);

  LocalTime t = rt.env.now();
  std::string path;
  while (!deliver_copy(rt.files, maildir, text, t, &path)) {
    if (rt.kb.inkey() == 27) {
      rt.out.newline();
      rt.out.text("Send aborted, press any key to continue...");
      rt.kb.wait_key();
      rt.out.newline();
      return;
    }
    rt.out.cr();
    rt.out.text("Trying to mail file " + path + ". Press Esc to abort...");
    rt.refresh();
    t = next_tick(rt.env, t);
  }

  notify_recipient(s, !trim(s.USERDIR).empty());
  rt.out.newline();
  ++st.NUMSENT;
  if (!st.USERS.empty()) st.USERS += ", ";
  st.USERS += trim(rt.table.get("NAME"));
}

}  // namespace tavimo
