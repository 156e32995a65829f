// The terminal behind the program: renders the screen model and delivers keys. The program
// never talks to curses directly; tests and check mode use other implementations.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/term/screen.hh"

namespace tavimo {

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Makes the terminal show `screen` (cells, cursor position and visibility). Cheap when
  // nothing changed since the last call.
  virtual void draw(const Screen& screen) = 0;

  // Returns the next key (codes of keys.hh), waiting at most `timeout_ms` milliseconds
  // (negative: for ever). Returns key::kNone on timeout, key::kHangup when the terminal is
  // gone. Esc alone is told from an escape sequence within 25 ms.
  virtual int read_key(int timeout_ms) = 0;

  // Rings the bell now.
  virtual void bell() = 0;

  // Hands the terminal back in its normal mode (before a child process runs) and takes it
  // again afterwards. The child writes on the screen shown; resume repaints nothing (see
  // Screen::mark_foreign).
  virtual void suspend() = 0;
  virtual void resume() = 0;

  // True when the display can show colours (ISCOLOR()).
  virtual bool has_color() const = 0;

  // The signal (SIGTERM, SIGHUP, ...) that asked the program to end, once read_key has
  // returned key::kHangup for it; 0 otherwise.
  virtual int caught_signal() const { return 0; }
};

// What the process's terminal offers, learnt without taking it over.
struct TerminalProbe {
  bool input_tty = false, output_tty = false;  // standard input / output are terminals
  bool known_type = false;                     // TERM names a terminal description
  bool addresses_cursor = false;               // that description can move the cursor
  int rows = 0, cols = 0;                      // its size now; 0 when unknown
  int colors = 0;
  std::string type;  // TERM

  bool full_screen() const { return output_tty && known_type && addresses_cursor; }
  bool too_small() const { return rows < kRows || cols < kCols; }
};
// Probes once; later calls return the first answer.
const TerminalProbe& probe_terminal();

// A terminal with nothing to show on: draws nothing, lets timed waits pass and reports the
// end of input for a wait without a limit. For check mode without a terminal.
std::unique_ptr<Terminal> make_plain_terminal();

// The curses terminal on the process's controlling terminal. It takes the screen over only at
// its first draw or key read, so a run that shows nothing leaves the terminal untouched.
std::unique_ptr<Terminal> make_curses_terminal();

// A terminal with no display: draws nothing and reads keys from a script, then Esc for ever.
// For tests of the facilities.
class ScriptedTerminal : public Terminal {
 public:
  explicit ScriptedTerminal(std::vector<int> keys = {}) : keys_(std::move(keys)) {}
  void push(int k) { keys_.push_back(k); }
  void push_text(std::string_view utf8);
  void draw(const Screen&) override { ++draws_; }
  int read_key(int timeout_ms) override;
  void bell() override { ++bells_; }
  void suspend() override {}
  void resume() override {}
  bool has_color() const override { return color_; }

  bool color_ = true;
  int bells_ = 0;
  int draws_ = 0;
  // When the script runs out: a timeout (kNone) if the caller asked for one, else this key.
  int exhausted_key_ = 27;
  // Number of keys still queued.
  size_t pending() const { return keys_.size() - next_; }

 private:
  std::vector<int> keys_;
  size_t next_ = 0;
};

}  // namespace tavimo
