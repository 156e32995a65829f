// Reads the terminal's description without taking the screen over. Kept apart because
// term.h defines macros (bell, lines, ...) that clash with ordinary names.
#define NCURSES_NOMACROS
#include <curses.h>
#include <term.h>
#include <unistd.h>

namespace tavimo {

namespace {

bool has_string(const char* cap) {
  const char* s = tigetstr(const_cast<char*>(cap));
  return s != nullptr && s != reinterpret_cast<const char*>(-1) && *s != '\0';
}

}  // namespace

// The description that TERM names: false when there is none. Its colours, size and whether
// it can move the cursor.
bool read_terminal_description(int* n_colors, int* n_rows, int* n_cols, bool* can_address) {
  int err = 0;
  if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) return false;
  *n_colors = tigetnum(const_cast<char*>("colors"));
  *n_rows = tigetnum(const_cast<char*>("lines"));
  *n_cols = tigetnum(const_cast<char*>("cols"));
  *can_address = has_string("cup");
  return true;
}

}  // namespace tavimo
