#include "app/tavimo.hh"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/startup.hh"
#include "help/help.hh"
#include "runtime/runtime.hh"
#include "send/answer.hh"
#include "session/expansion.hh"
#include "session/post_office.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

constexpr const char kUsage[] =
    "Usage: tavimo [--office DIR] [check]\n"
    "Electronic mail and file transfer for users who share a directory.\n"
    "The mail name is taken from the environment variable MAILID.\n"
    "\n"
    "  check         only announce waiting new mail, offer to read it, and end\n"
    "                (without a terminal: say in one line whether mail waits)\n"
    "  --office DIR  the post-office folder (default: $TAVIMO_OFFICE, else the\n"
    "                current folder)\n"
    "  --help        show this help and exit\n"
    "  --version     show the version and exit\n";

constexpr const char kUsageLine[] = "Usage: tavimo [--office DIR] [check]  (see tavimo --help)";

// A non-empty error makes the other fields irrelevant, since run_tavimo tests it first.
struct Arguments {
  std::optional<std::string> P1;
  std::string office;
  bool help = false, version = false;
  std::string error;  // a usage error
};

// Stops at the first usage error. For example, "--office /post check now" gives office "/post" and
// P1 "check", and "now" is dropped. A lone "-" is an ordinary argument, and after "--" everything
// is.
Arguments parse(int argc, char** argv) {
  Arguments a;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      if (arg == "--help" || arg == "-h") {
        a.help = true;
      } else if (arg == "--version") {
        a.version = true;
      } else if (arg == "--office") {
        // The count is tested before argv[i + 1] is read. The next argument is taken as the folder
        // even if it starts with a dash.
        if (i + 1 >= argc || argv[i + 1][0] == '\0') return a.error = "--office needs a folder", a;
        a.office = argv[++i];
      } else if (arg.rfind("--office=", 0) == 0) {
        // "--office=" is nine characters long, so the folder starts at index 9.
        a.office = arg.substr(9);
        if (a.office.empty()) return a.error = "--office needs a folder", a;
      } else {
        a.error = "unknown option " + arg;
        return a;
      }
    } else if (!a.P1) {
      a.P1 = arg;  // further arguments are ignored
    }
  }
  return a;
}

// A standard descriptor that is closed would be taken by the first file opened; keys
// would then be read from the user table.
void fill_closed_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means the descriptor is closed; any other outcome leaves it alone.
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // open returns the lowest free descriptor, and going upwards from 0 makes that fd itself; a
    // descriptor that lands elsewhere is closed again.
    int got = Env::posix().open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) Env::posix().close(got);
  }
}

// Why the full screen cannot run on this terminal; "" when it can.
std::string unusable_terminal(const TerminalProbe& t) {
  // The tests go from the general to the particular, so the user is told the first cause: there is
  // no point in judging TERM when the output is no terminal.
  if (!t.output_tty)
    return "tavimo: standard output is not a terminal; only tavimo check runs without one";
  if (t.type.empty())
    return "tavimo: TERM is not set; set it to the terminal's type (for example xterm or vt100)";
  if (!t.known_type)
    return "tavimo: the terminal type TERM=" + t.type +
           " is not known here; set TERM to the terminal's type (for example xterm or vt100)";
  if (!t.addresses_cursor)
    return "tavimo: the terminal TERM=" + t.type +
           " cannot move the cursor; tavimo needs a full-screen terminal (for example xterm or "
           "vt100)";
  return "";
}

// Check mode where nothing can be shown or asked: one plain line says whether mail waits.
void check_without_screen(Session& s) {
  ProcScope proc(s.rt.kb, "TAVIMO");
  START(s);
  // The order matters: own_record sets USERDIR, which new_mail_waits searches. A user without a
  // record skips the search and gets "No new mail."
  const bool waits = own_record(s) && new_mail_waits(s);
  std::fputs(waits ? "You have electronic mail.\n" : "No new mail.\n", stdout);
  throw ProgramEnd{0, ""};
}

}  // namespace

int run_tavimo(int argc, char** argv) {
  Arguments args = parse(argc, argv);
  if (!args.error.empty()) {
    std::fprintf(stderr, "tavimo: %s\n%s\n", args.error.c_str(), kUsageLine);
    return 2;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (args.version) {
    std::fputs("tavimo " TAVIMO_VERSION "\n", stdout);
    return 0;
  }
  fill_closed_descriptors();

  const std::optional<std::string>& P1 = args.P1;
  const bool check = P1 && P1->compare(0, 5, "check") == 0;
  const TerminalProbe& probe = probe_terminal();
  // Check mode never needs the full screen.
  const bool plain = check && (!probe.input_tty || !probe.full_screen() || probe.too_small());
  if (!check) {
    const std::string why = unusable_terminal(probe);
    if (!why.empty()) {
      std::fprintf(stderr, "%s\n", why.c_str());
      return 1;
    }
  }

  std::unique_ptr<Terminal> term = plain ? make_plain_terminal() : make_curses_terminal();
  int status = 0;
  std::string message;
  std::string kept;  // an error report to leave readable once the terminal is restored
  try {
    Runtime rt(Env::posix(), *term);
    Session s(rt);
    rt.variables = &s;
    add_expansion_function(rt);
    install_help(s);
    s.answer = answer_message;
    try {
      enter_post_office(s, args.office);
      if (plain)
        check_without_screen(s);
      else
        TAVIMO(s, P1);
    } catch (const ProgramEnd& end) {
      status = end.status;
      message = end.message;
      if (end.keep_screen) {
        // Up to the last row that shows anything; a blank screen leaves nothing.
        std::string blank_rows;
        for (int r = 0; r < kRows; ++r) {
          std::string row = rt.screen.row_text(r);
          row.erase(row.find_last_not_of(' ') + 1);
          if (row.empty()) {
            blank_rows += "\n";
            continue;
          }
          kept += blank_rows + row + "\n";
          blank_rows.clear();
        }
      }
    }
    rt.fallback.disarm();
  } catch (const ProgramEnd& end) {
    status = end.status;
    message = end.message;
  } catch (const std::exception& e) {
    status = 70;
    message = std::string("tavimo: internal error: ") + e.what();
  }
  const int signal = term->caught_signal();
  term.reset();  // hands the terminal back before anything is written to it
  if (!kept.empty()) std::fputs(kept.c_str(), stdout);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  if (signal != 0) return 128 + signal;
  if (std::fflush(stdout) != 0 && status == 0) return 1;
  return status;
}

}  // namespace tavimo
