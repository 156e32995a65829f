// What the process's terminal offers, learnt before anything takes it over.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

#include "runtime/term/terminal.hh"

namespace tavimo {

bool read_terminal_description(int* colors, int* lines, int* cols,
                               bool* addresses_cursor);  // curses_probe.cpp

namespace {

int positive_env(const char* name) {
  const char* v = std::getenv(name);
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 0;
}

TerminalProbe probe() {
  TerminalProbe p;
  p.input_tty = isatty(STDIN_FILENO) == 1;
  p.output_tty = isatty(STDOUT_FILENO) == 1;
  const char* type = std::getenv("TERM");
  p.type = type ? type : "";
  if (!p.type.empty()) {
    p.known_type = read_terminal_description(&p.colors, &p.rows, &p.cols, &p.addresses_cursor);
  }
  // The window's own size counts, as curses will see it.
  winsize ws{};
  // The window's size replaces the described one only when both numbers are positive, so a
  // terminal that reports 0 by 0 keeps the size of its description.
  if (p.output_tty && ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 &&
      ws.ws_col > 0) {
    p.rows = ws.ws_row;
    p.cols = ws.ws_col;
  }
  // The environment is applied last and each variable on its own: a 25 by 80 window with
  // COLUMNS=132 gives 25 by 132. An unset, non-numeric or negative value changes nothing.
  if (int n = positive_env("LINES")) p.rows = n;
  if (int n = positive_env("COLUMNS")) p.cols = n;
  if (p.rows < 0) p.rows = 0;
  if (p.cols < 0) p.cols = 0;
  if (p.colors < 0) p.colors = 0;
  return p;
}

}  // namespace

const TerminalProbe& probe_terminal() {
  // Initialised at the first call, so a later resize or change of the environment does not show
  // here.
  static const TerminalProbe p = probe();
  return p;
}

int terminal_colors() {
  return probe_terminal().colors;
}

}  // namespace tavimo
