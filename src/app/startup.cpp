#include "app/startup.hh"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/mainmenu.hh"
#include "directory/office_config.hh"
#include "directory/unpublished.hh"
#include "directory/userdb.hh"
#include "mail/newmail.hh"
#include "runtime/term/keys.hh"
#include "runtime/text/codepage.hh"
#include "runtime/text/text.hh"
#include "session/expansion.hh"
#include "session/post_office.hh"
#include "session/readonly.hh"
#include "session/session.hh"
#include "session/settings.hh"

namespace tavimo {

namespace {

std::string ascii_upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

bool blank(const std::string& s) {
  return s.find_first_not_of(' ') == std::string::npos;
}

bool begins_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Ends the run; the screen stays as it is.
[[noreturn]] void end_program(int status, std::string message = {}) {
  throw ProgramEnd{status, std::move(message)};
}

// The answers that read the new mail at once: Y and the keys beside it on common layouts.
constexpr std::string_view kYesAnswers = "YyTtGgHhJjUu&7^6%5";

void centred(Runtime& rt, int row, std::string_view text) {
  rt.say(row, (kCols - static_cast<int>(text.size())) / 2, text);
}

// Attaches MAILUSER and goes to the top; false when the index is damaged beyond what this copy
// mends by itself, said here rather than by the run-time error reporter.
bool attach_user_index(Runtime& rt) {
  struct Damaged {};
  class Catch : public ErrorHandler {
   public:
    explicit Catch(ErrorHandler& next) : next_(next) {}
    Value expr_error(const ErrorWhere& a, const std::string& d, const std::string& m,
                     const std::vector<std::optional<Value>>& o) override {
      return next_.expr_error(a, d, m, o);
    }
    void undef_error(const ErrorWhere& a, const std::string& d, const std::string& n) override {
      next_.undef_error(a, d, n);
    }
    void misc_error(const ErrorWhere& a, const std::string& d) override { next_.misc_error(a, d); }
    bool open_error(const ErrorWhere& a, const std::string& c, const std::string& f,
                    bool n) override {
      return next_.open_error(a, c, f, n);
    }
    void db_error(const ErrorWhere& a, const std::string& d) override {
      if (d == "index file corrupted") throw Damaged{};
      next_.db_error(a, d);
    }
    bool print_error(const ErrorWhere& a) override { return next_.print_error(a); }

   private:
    ErrorHandler& next_;
  } catcher(*rt.errors);
  ErrorHandler* saved = rt.errors;
  rt.errors = &catcher;
  try {
    rt.table.set_index("MAILUSER");
    rt.table.go_top();
  } catch (const Damaged&) {
    rt.errors = saved;
    return false;
  } catch (...) {
    rt.errors = saved;
    throw;
  }
  rt.errors = saved;
  return true;
}

// A damaged index: built anew from the table when this copy can have it to itself and may
// write it; otherwise the session says so and ends.
void mend_user_index(Session& s, bool read_only) {
  Runtime& rt = s.rt;
  if (!read_only) {
    rt.table.use("MAILDATA", true);
    if (rt.table.is_open()) {
      rt.table.index_on("name", "MAILUSER");
      rt.table.use("MAILDATA", false);
      if (rt.table.is_open() && attach_user_index(rt)) return;
    }
  }
  rt.out.text("\x07");
  rt.clear();
  centred(rt, 11, "The user index MAILUSER" + std::string(indexext()) + " is damaged.");
  centred(rt, 13, "Ask the administrator to run tavimo-admin reindex.");
  centred(rt, 15, "Press any key to quit the program...");
  rt.kb.wait_key();
  rt.clear();
  rt.refresh();
  end_program(1, "tavimo: the user index MAILUSER" + std::string(indexext()) +
                     " is damaged; tavimo-admin reindex builds it anew");
}

void title_screen(Session& s) {
  Runtime& rt = s.rt;
  rt.clear();
  rt.say(6, 31, "Tavimo V2.4d");
  centred(rt, 8, "Electronic mail and file transfer");
  centred(rt, 10, "for people who share a directory");
  centred(rt, 12, "Messages go straight into each user's own mail directory;");
  centred(rt, 14, "no mail server is needed.");
  centred(rt, 16, "Free software: use it, change it, pass it on.");
  centred(rt, 18, "Built by the Tavimo developers.");
  rt.say(24, 8, "Start with the argument check to look for new mail only.");
  rt.refresh();
  title_wait(rt.env);
}

// Design rule: nobody reads or sends as a user whose mailbox they cannot open.
void check_identity(Session& s) {
  Runtime& rt = s.rt;
  const std::string dir = rtrim(s.USERDIR);
  if (dir.empty()) return;
  std::string host;
  if (!rt.files.host_path(dir, &host)) return;  // the mail screens report an unusable name
  if (rt.env.stat(host).kind != FileInfo::Kind::kDirectory) return;
  std::vector<std::string> names;
  if (rt.env.list_dir(host, &names)) return;
  end_program(1, "tavimo: this account may not read the mail directory " + host + " of " +
                     rtrim(s.USER) + "; is MAILID set to your own mail name?");
}

// A name without a record may only be the session's own account: a newcomer not yet in the
// table, never somebody else's name or an invented one.
void check_unlisted_name(Session& s) {
  Runtime& rt = s.rt;
  // Without its index the table cannot tell who is in it (a re-index that was given up).
  if (!rt.table.has_index()) return;
  const std::string name = rtrim(s.USER);
  Account self;
  if (rt.env.account_of(rt.env.user_id(), &self) && ascii_upper(self.name) == name) return;
  end_program(1, "tavimo: the mail name " + name +
                     " (from MAILID) is not in the user table and is not the name of this "
                     "account; set MAILID to your own mail name");
}

// The delivery agent's account, from the post office's settings; settings that cannot be
// trusted name nobody.
void read_delivery_account(Session& s) {
  OfficeConfig config;
  std::string error;
  if (!read_office_config(s.rt.env, "", &config, &error) || config.deliver_account.empty()) return;
  Account a;
  if (s.rt.env.account(config.deliver_account, &a)) s.deliver_uid = a.uid;
}

}  // namespace

void title_wait(Env& env) {
  const double STARTIME = env.now().seconds;
  while (std::fabs(env.now().seconds - STARTIME) < 2) env.sleep_ms(20);
}

void INITVAR(Session& s) {
  Runtime& rt = s.rt;
  // The variables themselves start with their initial values (Session's constructor).
  s.USER = utf8_to_upper_table_text(rt.env.getenv("MAILID"));
  if (blank(s.USER)) {
    // Written to the terminal as it is: nothing has taken the screen over yet.
    static const char kMsg[] =
        "\r\n\r\nNo user mail name available, set MAILID in DOS environment.\r\n";
    std::fwrite(kMsg, 1, sizeof kMsg - 1, stdout);
    std::fflush(stdout);
    end_program(1);
  }
  s.USER += ' ';
  s.COMSPEC = rt.env.getenv("COMSPEC");
  if (s.COMSPEC.empty()) s.COMSPEC = "command.com";
  s.ACCESS = "**";
  s.USERDIR = "";
  load_settings(s);
}

void SETUP(Session& s) {
  Runtime& rt = s.rt;
  if (rt.iscolor()) {
    rt.colors.set("g/n,g/r,n,n,g/b");
  } else {
    rt.colors.set("w/n,n/w,n,n,u/n");
  }
  rt.set.confirm = true;
  if (begins_with(s.DATETYBK, "B")) rt.set.british_dates = true;
  rt.table_settings.deleted_hidden = true;
  rt.set.exclusive = false;
  apply_function_keys(s);
  rt.kb.set_function_key(10, "\x17");
  rt.set.message_row = 24;
  rt.set.message_center = true;
  rt.table_settings.softseek = true;
  rt.set.wrap = true;
  rt.set.cancel = false;
}

void GETDATA(Session& s) {
  Runtime& rt = s.rt;
  need_user_table(s);
  // An import killed before it published its rows leaves no mail folders behind.
  rt.table.on_discard([&rt](const std::vector<std::string>& rows) {
    remove_unpublished_mail_dirs(rt.table, rt.files, "", rows);
  });
  _TRYREADO(s);
  rt.table.use("MAILDATA", rt.set.exclusive);
  while (rt.table.neterr()) {
    rt.clear();
    rt.say(11, 12, "This database is not available now, please try again later.");
    rt.say(13, 29, "Press any key to quit ...");
    if (rt.kb.inkey(5.0) != 0) {
      _TESTREADO(s);
      rt.clear();
      rt.refresh();
      end_program(1);
    }
    rt.table.use("MAILDATA", rt.set.exclusive);
  }
  if (!rt.table.is_open()) {
    // The open error was given up: there is nothing to run the session on.
    _TESTREADO(s);
    end_program(1, "tavimo: the user table MAILDATA could not be opened");
  }

  if (rt.files.file(std::string("mailuser") + indexext())) {
    const bool attached = attach_user_index(rt);
    _TESTREADO(s, &s.ACCESS);
    // A table that could only be opened for reading is a read-only session even when its
    // index could be opened for update.
    if (rt.table.read_only()) s.ACCESS = "RO";
    if (!attached) mend_user_index(s, begins_with(s.ACCESS, "RO"));
    return;
  }

  _TESTREADO(s, &s.ACCESS);
  if (rt.table.read_only()) s.ACCESS = "RO";
  const bool read_only = begins_with(s.ACCESS, "RO");
  rt.out.text("\x07");
  rt.clear();
  rt.say(11, 18, "One or more index files could not be found.");
  if (read_only) {
    rt.say(13, 23, "Press any key to quit the program...");
  } else {
    rt.say(13, 11, "Press Esc to quit the program, any other key to reindex...");
  }
  rt.out.newline();
  rt.out.text(std::string(39, ' '));
  rt.kb.wait_key();
  rt.clear();
  if (rt.kb.lastkey() == key::kEsc || read_only) {
    rt.refresh();
    end_program(1);
  }
  REINDEX(s);
  rt.clear();
}

bool own_record(Session& s) {
  Runtime& rt = s.rt;
  rt.table.seek(s.USER);
  if (!rt.table.found()) {
    check_unlisted_name(s);
    return false;
  }
  s.USERDIR = rt.table.get("MAILDIR");
  check_identity(s);
  return true;
}

bool new_mail_waits(Session& s) {
  return s.rt.files.file(rtrim(s.USERDIR) + "\\*.NEW");
}

void CHECKMAIL(Session& s) {
  Runtime& rt = s.rt;
  if (!own_record(s)) return;
  if (!new_mail_waits(s)) return;
  rt.out.newline();
  rt.tone(150, 8);
  rt.tone(130, 10);
  rt.out.newline();
  rt.out.text("You have electronic mail, do you want to read it? (Y/N) ");
  s.ANSWER = rt.kb.wait_char();
  rt.out.text(s.ANSWER);
  rt.out.newline();
  if (s.ANSWER.size() == 1 && kYesAnswers.find(s.ANSWER[0]) != std::string_view::npos) {
    NEWMAIL(s);
    rt.clear();
  }
}

void START(Session& s) {
  INITVAR(s);
  SETUP(s);
  GETDATA(s);
  read_delivery_account(s);
}

void TAVIMO(Session& s, const std::optional<std::string>& P1) {
  ProcScope proc(s.rt.kb, "TAVIMO");
  START(s);
  const unsigned long before = s.rt.screen.generation();
  CHECKMAIL(s);
  if (P1 && P1->compare(0, 5, "check") == 0) {
    // A log-in script's terminal keeps the announcement and the answer.
    ProgramEnd end;
    end.keep_screen = s.rt.screen.generation() != before;
    throw end;
  }
  title_screen(s);
  main_menu(s);
}

}  // namespace tavimo
