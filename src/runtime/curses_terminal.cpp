// The curses terminal. It takes the screen over lazily, so a run that never draws (check mode
// with no mail) leaves the user's terminal exactly as it was.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>

#include "runtime/keys.hh"
#include "runtime/terminal.hh"

namespace tavimo {

int terminal_colors();  // curses_probe.cpp

namespace {

volatile sig_atomic_t g_hangup = 0;
void on_sighup(int) {
  g_hangup = 1;
}

long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

int translate(wint_t ch, bool is_key) {
  if (!is_key) {
    if (ch == '\r' || ch == '\n') return key::kEnter;
    if (ch == 127) return key::kBackspace;
    return static_cast<int>(ch);
  }
  for (int n = 1; n <= 10; ++n)
    if (ch == static_cast<wint_t>(KEY_F(n))) return key::fkey(n);
  switch (ch) {
    case KEY_UP:
      return key::kUp;
    case KEY_DOWN:
      return key::kDown;
    case KEY_LEFT:
      return key::kLeft;
    case KEY_RIGHT:
      return key::kRight;
    case KEY_HOME:
      return key::kHome;
    case KEY_END:
      return key::kEnd;
    case KEY_PPAGE:
      return key::kPgUp;
    case KEY_NPAGE:
      return key::kPgDn;
    case KEY_IC:
      return key::kIns;
    case KEY_DC:
      return key::kDel;
    case KEY_BACKSPACE:
      return key::kBackspace;
    case KEY_ENTER:
      return key::kEnter;
    case KEY_BTAB:
      return key::kShiftTab;
    case KEY_RESIZE:
      return key::kResize;
    default:
      return key::kNone;
  }
}

// Colour pairs: one per (fg 0-7, bg 0-7); bright foregrounds use colours 8-15 where the
// terminal has them, else bold.
short pair_of(int fg, int bg) {
  return static_cast<short>(1 + (fg & 7) * 8 + (bg & 7));
}

// curses numbers colours in ANSI order (red 1, blue 4); the screen model uses PC order.
short ansi(int pc) {
  static const short map[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                               COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};
  return map[pc & 7];
}

class CursesTerminal : public Terminal {
 public:
  ~CursesTerminal() override {
    if (started_ && !suspended_) endwin();
  }

  void draw(const Screen& screen) override {
    start();
    last_ = &screen;  // also when too small, so that enlarging the terminal shows it
    if (too_small()) {
      show_too_small();
      return;
    }
    if (screen.generation() != drawn_generation_ || dirty_) {
      // Only the cells that changed since the last draw go to curses.
      for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < kCols; ++c) {
          const Cell& cell = screen.at(r, c);
          Cell& shown = shown_[r * kCols + c];
          if (dirty_ || !(cell == shown)) {
            put_cell(r, c, cell);
            shown = cell;
          }
        }
      drawn_generation_ = screen.generation();
      dirty_ = false;
    }
    curs_set(screen.cursor_visible() ? 1 : 0);
    int col = screen.col() < kCols ? screen.col() : kCols - 1;
    move(screen.row(), col);
    refresh();
    last_ = &screen;
  }

  int read_key(int timeout_ms) override {
    start();
    long deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
    for (;;) {
      if (g_hangup) return key::kHangup;
      long left = deadline < 0 ? -1 : deadline - now_ms();
      if (deadline >= 0 && left < 0) left = 0;
      // Wake now and then to notice a hang-up even while waiting for ever.
      timeout(left < 0 || left > 250 ? 250 : static_cast<int>(left));
      wint_t ch = 0;
      int rc = get_wch(&ch);
      if (rc == ERR) {
        if (g_hangup || input_gone()) return key::kHangup;
        if (deadline >= 0 && now_ms() >= deadline) return key::kNone;
        continue;
      }
      int k = translate(ch, rc == KEY_CODE_YES);
      if (k == key::kResize) {
        dirty_ = true;
        clear();
        if (last_)
          draw(*last_);
        else if (too_small())
          show_too_small();
        continue;
      }
      if (k == key::kNone) continue;
      if (too_small()) continue;  // keys typed at the size notice are not meant for a screen
      return k;
    }
  }

  void bell() override {
    start();
    beep();
  }

  void suspend() override {
    if (!started_ || suspended_) return;
    def_prog_mode();
    endwin();
    suspended_ = true;
  }

  void resume() override {
    if (!started_ || !suspended_) return;
    reset_prog_mode();
    suspended_ = false;
    dirty_ = true;
    clearok(curscr, TRUE);
    if (last_) draw(*last_);
  }

  bool has_color() const override {
    if (started_) return has_colors();
    // Asked before the screen is taken over: read the terminal's description only.
    return terminal_colors() >= 8;
  }

 private:
  void start() {
    if (started_) return;
    started_ = true;
    if (!std::setlocale(LC_ALL, "") || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0)
      std::setlocale(LC_ALL, "C.UTF-8");
    struct sigaction sa {};
    sa.sa_handler = on_sighup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGHUP, &sa, nullptr);
    set_escdelay(25);
    initscr();
    raw();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    intrflush(stdscr, FALSE);
    if (has_colors()) {
      start_color();
      for (int fg = 0; fg < 8; ++fg)
        for (int bg = 0; bg < 8; ++bg) init_pair(pair_of(fg, bg), ansi(fg), ansi(bg));
    }
    clear();
  }

  bool too_small() const { return LINES < kRows || COLS < kCols; }

  void show_too_small() {
    erase();
    std::string msg = "Tavimo needs a terminal of at least 80x25; this one is " +
                      std::to_string(COLS) + "x" + std::to_string(LINES) + ".";
    mvaddnstr(0, 0, msg.c_str(), COLS > 0 ? COLS : 0);
    if (LINES > 1) mvaddnstr(1, 0, "Please enlarge the window.", COLS > 0 ? COLS : 0);
    refresh();
    dirty_ = true;
  }

  // True when the terminal's input is gone (hung up or closed).
  static bool input_gone() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return false;
    return (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
  }

  void put_cell(int r, int c, const Cell& cell) {
    wchar_t wc[2] = {static_cast<wchar_t>(cell.ch), 0};
    // A character the terminal would draw wider or narrower than one cell shifts the rest of
    // the row; show it as a question mark instead.
    if (cell.ch < 32 || wcwidth(wc[0]) != 1) wc[0] = L'?';
    attr_t a = A_NORMAL;
    short pair = 0;
    if (has_colors()) {
      pair = pair_of(cell.attr.fg & 7, cell.attr.bg & 7);
      if (cell.attr.fg >= 8) a |= A_BOLD;
    } else {
      // Monochrome: anything with a light background is shown reversed.
      if (cell.attr.bg != 0) a |= A_REVERSE;
      if (cell.attr.fg >= 8) a |= A_BOLD;
    }
    if (cell.attr.underline) a |= A_UNDERLINE;
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvadd_wch(r, c, &cc);
  }

  bool started_ = false;
  bool suspended_ = false;
  bool dirty_ = true;
  unsigned long drawn_generation_ = ~0UL;
  std::array<Cell, kRows * kCols> shown_{};  // what curses was last given
  const Screen* last_ = nullptr;
};

}  // namespace

std::unique_ptr<Terminal> make_curses_terminal() {
  return std::make_unique<CursesTerminal>();
}

}  // namespace tavimo
