/*
 * Answers --help and --version without opening a terminal; any other start runs one session and
 * turns its end into an exit status. The runtime and the session are built on the curses terminal,
 * and TAVIMO then runs until it returns or throws ProgramEnd, which carries a status and a
 * message. Whatever is to be printed is held in strings until the terminal has been released.
 */
#include "session/tavimo.hh"

#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "help/help.hh"
#include "runtime/runtime.hh"
#include "session/expansion.hh"
#include "session/session.hh"
#include "session/startup.hh"

namespace tavimo {

namespace {

constexpr const char kUsage[] =
    "Usage: tavimo [check]\n"
    "Electronic mail and file transfer for users who share a directory.\n"
    "The mail name is taken from the environment variable MAILID.\n"
    "\n"
    "  check      only announce waiting new mail, offer to read it, and end\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n";

}  // namespace

int run_tavimo(int argc, char** argv) {
  std::optional<std::string> P1;
  if (argc > 1) P1 = argv[1];
  if (P1 == "--help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (P1 == "--version") {
    std::fputs("tavimo " TAVIMO_VERSION "\n", stdout);
    return 0;
  }

  std::unique_ptr<Terminal> term = make_curses_terminal();
  int status = 0;
  std::string message;
  std::string kept;  // an error report to leave readable once the terminal is restored
  try {
    Runtime rt(Env::posix(), *term);
    Session s(rt);
    rt.variables = &s;
    add_expansion_function(rt);
    install_help(s);
    // Caught here, inside the block that owns rt, because the report is copied from rt.screen,
    // which is gone once the outer handlers run.
    try {
      TAVIMO(s, P1);
    } catch (const ProgramEnd& end) {
      status = end.status;
      message = end.message;
      if (end.keep_screen) {
        // Up to the last row that shows anything; a blank screen leaves nothing.
        std::string blank_rows;
        for (int r = 0; r < kRows; ++r) {
          std::string row = rt.screen.row_text(r);
          // For a row of spaces the search gives npos, and npos + 1 wraps to 0, so the whole row
          // goes; "ab  " gives 1 + 1 = 2 and keeps "ab".
          row.erase(row.find_last_not_of(' ') + 1);
          if (row.empty()) {
            blank_rows += "\n";
            continue;
          }
          // Blank rows held back are written only when a later row has text, so gaps inside the
          // report survive and the empty bottom does not.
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
  term.reset();  // hands the terminal back before anything is written to it
  if (!kept.empty()) std::fputs(kept.c_str(), stdout);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}

}  // namespace tavimo
