// Runs a real program in a pseudo-terminal whose output is read by libvterm, so tests see the
// screen exactly as a terminal would show it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavimo::test {

struct RunOptions {
  std::vector<std::string> args;           // after argv[0]
  std::map<std::string, std::string> env;  // added to a clean environment (PATH, HOME, LANG
                                           // C.UTF-8 and TERM=xterm-256color are preset)
  std::string cwd;                         // "" keeps the test's directory
  int uid = -1, gid = -1;                  // run as this account (tests running as root)
  std::vector<int> groups;                 // its supplementary groups (none by default)
  int mount_ns_fd = -1;  // a mount namespace to join first (a workstation), kept open by the caller
  int rows = 25, cols = 80;
  // Standard input: "" the terminal; otherwise this file is opened in its place ("-" closes
  // it). Output still goes to the terminal.
  std::string input;
  // The terminal decodes UTF-8: as LANG says (-1), or always (1) or never (0), for a program
  // started without the locale its terminal has.
  int utf8_terminal = -1;
};

struct CellColor {
  int fg = -1, bg = -1;  // palette index 0-15, -1 for the default colour
  bool underline = false, reverse = false;
};

class VTerm {
 public:
  VTerm(const std::string& binary, const RunOptions& options);
  ~VTerm();  // kills the program if it still runs
  VTerm(const VTerm&) = delete;
  VTerm& operator=(const VTerm&) = delete;

  // Sends bytes as typed.
  void send(std::string_view bytes);
  // Sends a named key: "F1".."F10", "Up", "Down", "Left", "Right", "Home", "End", "PgUp",
  // "PgDn", "Ins", "Del", "Enter", "Esc", "Tab", "Backspace", "Ctrl-W", "Ctrl-Y", "Ctrl-B".
  void key(std::string_view name);

  // Waits until `text` appears on `row` (-1: anywhere), reading output meanwhile, and until
  // the output pauses with it still there (one screen's update may come in pieces).
  bool wait_for(std::string_view text, int row = -1, int timeout_ms = 5000);
  // The same, returning on the first output that shows `text`: for a benchmark that times
  // the moment it appears (then wait_for, before the next key).
  bool first_shows(std::string_view text, int row = -1, int timeout_ms = 5000);
  // Waits until `text` is no longer on the screen.
  bool wait_gone(std::string_view text, int timeout_ms = 5000);
  // Reads output until nothing new arrives for `quiet_ms`.
  void settle(int quiet_ms = 150);

  // The screen as libvterm shows it now (UTF-8, trailing blanks kept, 80 columns).
  std::string row(int r);
  std::string screen();  // all rows, one per line
  // Every byte the program wrote to the terminal so far, as written.
  const std::string& transcript() const;
  CellColor color(int r, int c);
  int cursor_row();
  int cursor_col();

  void resize(int rows, int cols);
  // Writes bytes onto the terminal's screen as if another program had printed them there.
  void scribble(std::string_view bytes);
  // The state the program left the terminal in: the alternate screen, and the line
  // discipline's canonical mode and echo.
  bool alternate_screen();
  bool line_mode();
  // Closes the terminal's master side, as a hang-up.
  void hangup();
  // Waits for the program to end; returns its exit status (128+signal when killed), or -1
  // on timeout.
  int wait_exit(int timeout_ms = 5000);
  bool running();
  pid_t pid() const { return pid_; }

 private:
  void pump(int timeout_ms);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  pid_t pid_ = -1;
};

// A run without a terminal: standard input from `input` (a path, "" for /dev/null),
// standard output and error captured.
struct PlainRun {
  int status = -1;  // exit status, 128+signal when killed
  std::string out, err;
};
PlainRun run_plain(const std::string& binary, const RunOptions& options);

// For EXPECT_TRUE(shows(t, "text", row)): waits, and on failure prints the whole screen.
::testing::AssertionResult shows(VTerm& t, std::string_view text, int row = -1,
                                 int timeout_ms = 5000);

}  // namespace tavimo::test
