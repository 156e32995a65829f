// Reads the terminal's description without taking the screen over. Kept apart because
// term.h defines macros (bell, lines, ...) that clash with ordinary names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace tavimo {

int terminal_colors() {
  int err = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) return 0;
  return tigetnum(const_cast<char*>("colors"));
}

}  // namespace tavimo
