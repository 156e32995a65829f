#include "send/transfer.hh"

#include <algorithm>
#include <vector>

#include "directory/mail_rights.hh"
#include "mail/msgfiles.hh"
#include "runtime/os/files.hh"
#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "runtime/widgets/form.hh"
#include "send/notify.hh"
#include "send/sendone.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// A plain file is at the path (a typed pattern is not a file).
bool is_file(Runtime& rt, const std::string& path) {
  if (path.empty()) return false;
  std::string host;
  if (!rt.files.host_path(path, &host)) return false;
  return rt.env.stat(host).kind == FileInfo::Kind::kRegular;
}

void wait_message(Runtime& rt, const std::string& text) {
  rt.out.newline();
  rt.out.text(text);
  rt.kb.wait_key();
}

// The staging copy is moved in and inherits nothing there: it first gets the rights of mail
// in the recipient's directory.
bool publish(Runtime& rt, const std::string& temp, const std::string& maildir,
             const std::string& target) {
  int fd = open_regular(rt.env, rt.files.host(temp));
  if (fd < 0) return false;
  bool ok = make_mail_private(rt.env, fd, rt.files.host(trim(maildir)));
  rt.env.close(fd);
  return ok && rt.files.rename(temp, target);
}

}  // namespace

void TRANSFER(Session& s) {
  Runtime& rt = s.rt;
  ProcScope proc(rt.kb, "TRANSFER");

  if (no_mail_directory_set(s)) {
    no_mail_directory(s);
    return;
  }
  const std::string userdir = trim(s.USERDIR);
  // Said before the file is asked for: the copy would land in the root of the file system.
  if (trim(rt.table.get("MAILDIR")).empty()) {
    rt.clear_eol(23, 0);
    rt.clear_eol(24, 0);
    rt.say(24, 0,
           "User " + trim(rt.table.get("NAME")) + " has no mail directory, nothing sent." +
               "  Press any key to return ... ");
    rt.kb.wait_key();
    return;
  }

  rt.clear_eol(24, 0);
  std::string OLDFILENAM(80, ' ');
  rt.say(24, 0, "Type the filename to send ..");
  {
    std::vector<Get> gets{Get::var(24, 29, "OLDFILENAM", OLDFILENAM, "@!")};
    ReadResult r = read_gets(rt, gets);
    if (r.exit_key == 27 || trim(OLDFILENAM).empty()) return;
  }
  std::string path = TYPEDPATH(OLDFILENAM, s.USERDIR);
  // The retry field holds the whole entry's width with the mail directory in front of a
  // relative one, so a name typed too short can be extended; it scrolls within the row.
  const size_t retry_width = path.size() - trim(OLDFILENAM).size() + OLDFILENAM.size();

  bool drive_told = false;
  while (!is_file(rt, path)) {
    if (unmapped_drive(s, path, 23)) {
      drive_told = true;
    } else if (drive_told) {
      rt.clear_eol(23, 0);
      drive_told = false;
    }
    rt.clear_eol(24, 0);
    rt.say(24, 0, "Can't find that file, try another name ..");
    OLDFILENAM = path;
    OLDFILENAM.resize(std::max(retry_width, path.size()), ' ');
    std::vector<Get> gets{Get::var(24, 42, "OLDFILENAM", OLDFILENAM)};
    ReadResult r = read_gets(rt, gets);
    if (r.exit_key == 27) return;
    path = rtrim(OLDFILENAM);
  }

  rt.clear();
  rt.clear_eol(24, 0);
  rt.screen.move(24, 0);

  // The staging name and the first target name come from one reading of the clock.
  LocalTime t = rt.env.now();
  const std::string temp = mail_path(userdir, MSGNAME(t, ".TMP"));
  const std::string maildir = rt.table.get("MAILDIR");
  // The copy is on disk complete, or not made at all: a short one is never sent on.
  if (!rt.files.copy(path, temp, 0600)) {
    rt.clear_eol(24, 0);
    rt.screen.move(24, 0);
    rt.out.text("Copy failed, nothing was sent, press any key to continue...");
    rt.kb.wait_key();
    return;
  }

  std::string target = mail_path(maildir, MSGNAME(t, ".NEW"));
  RetryNotice notice;
  while (!publish(rt, temp, maildir, target)) {
    if (rt.kb.inkey() == 27) {
      // The staging copy stays in the sender's directory for the old-mail browser.
      wait_message(rt, "File transfer aborted, press any key to continue...");
      return;
    }
    notice.show(rt, target, refused_path_reason(rt.files, target));
    t = past_names_taken_ahead(rt.files, maildir, next_tick(rt.env, t));
    target = mail_path(maildir, MSGNAME(t, ".NEW"));
  }

  notify_recipient(s, true);

  rt.out.newline();
  rt.out.newline();
  rt.out.text("File transfer complete.  Delete the original? (Y/N) ");
  s.ANSWER = rt.kb.wait_char();
  if (!s.ANSWER.empty()) rt.out.text(s.ANSWER);
  rt.refresh();
  if (s.ANSWER.size() == 1 && std::string("YyTtUu678").find(s.ANSWER[0]) != std::string::npos)
    rt.files.erase(path);
}

}  // namespace tavimo
