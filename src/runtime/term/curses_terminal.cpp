// The curses terminal. It takes the screen over lazily, so a run that never draws (check mode
// with no mail) leaves the user's terminal exactly as it was.
#define NCURSES_NOMACROS
#include <curses.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "runtime/term/keys.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {

int terminal_colors();  // terminal_probe.cpp

namespace {

// The signals that end the session: the terminal is handed back before the program ends.
constexpr int kEndSignals[] = {SIGHUP, SIGTERM, SIGQUIT, SIGINT};
volatile sig_atomic_t g_signal = 0;
void on_end_signal(int sig) {
  g_signal = sig;
}

void catch_end_signals() {
  for (int sig : kEndSignals) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN) continue;  // nohup and background jobs keep their choice
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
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

// Function-key sequences that terminals commonly send, for those that the terminal
// description does not list: ESC [ params final.
int cursor_key(wint_t final) {
  switch (final) {
    case 'A':
      return key::kUp;
    case 'B':
      return key::kDown;
    case 'C':
      return key::kRight;
    case 'D':
      return key::kLeft;
    case 'H':
      return key::kHome;
    case 'F':
      return key::kEnd;
    default:
      return key::kNone;
  }
}

int csi_key(const std::string& params, wint_t final) {
  if (params.empty()) return final == 'Z' ? key::kShiftTab : cursor_key(final);
  if (final != '~') return key::kNone;  // modified keys and reports are not ours
  static const struct {
    const char* params;
    int key;
  } tilde[] = {
      {"1", key::kHome},    {"7", key::kHome},     {"4", key::kEnd},     {"8", key::kEnd},
      {"2", key::kIns},     {"3", key::kDel},      {"5", key::kPgUp},    {"6", key::kPgDn},
      {"11", key::fkey(1)}, {"12", key::fkey(2)},  {"13", key::fkey(3)}, {"14", key::fkey(4)},
      {"15", key::fkey(5)}, {"17", key::fkey(6)},  {"18", key::fkey(7)}, {"19", key::fkey(8)},
      {"20", key::fkey(9)}, {"21", key::fkey(10)},
  };
  for (const auto& t : tilde)
    if (params == t.params) return t.key;
  return key::kNone;
}

// ESC O final.
int ss3_key(wint_t final) {
  switch (final) {
    case 'M':
      return key::kEnter;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return key::fkey(1 + static_cast<int>(final - 'P'));
    default:
      return cursor_key(final);
  }
}

// The terminal's line-drawing character for a box or block character, for locales that
// cannot send it as it is; 0 when there is none.
chtype line_drawing(char32_t c) {
  switch (c) {
    case U'─':
    case U'━':
    case U'═':
      return ACS_HLINE;
    case U'│':
    case U'┃':
    case U'║':
      return ACS_VLINE;
    case U'┌':
    case U'╔':
    case U'╒':
    case U'╓':
      return ACS_ULCORNER;
    case U'┐':
    case U'╗':
    case U'╕':
    case U'╖':
      return ACS_URCORNER;
    case U'└':
    case U'╚':
    case U'╘':
    case U'╙':
      return ACS_LLCORNER;
    case U'┘':
    case U'╝':
    case U'╛':
    case U'╜':
      return ACS_LRCORNER;
    case U'├':
    case U'╠':
    case U'╞':
    case U'╟':
      return ACS_LTEE;
    case U'┤':
    case U'╣':
    case U'╡':
    case U'╢':
      return ACS_RTEE;
    case U'┬':
    case U'╦':
    case U'╤':
    case U'╥':
      return ACS_TTEE;
    case U'┴':
    case U'╩':
    case U'╧':
    case U'╨':
      return ACS_BTEE;
    case U'┼':
    case U'╬':
    case U'╪':
    case U'╫':
      return ACS_PLUS;
    case U'░':
      return ACS_BOARD;
    case U'▒':
    case U'▓':
      return ACS_CKBOARD;
    case U'█':
    case U'▄':
    case U'▀':
    case U'▌':
    case U'▐':
    case U'■':
      return ACS_BLOCK;
    case U'·':
    case U'•':
    case U'∙':
      return ACS_BULLET;
    case U'°':
      return ACS_DEGREE;
    case U'±':
      return ACS_PLMINUS;
    case U'←':
      return ACS_LARROW;
    case U'→':
      return ACS_RARROW;
    case U'↑':
      return ACS_UARROW;
    case U'↓':
      return ACS_DARROW;
    case U'♦':
    case U'◆':
      return ACS_DIAMOND;
    default:
      return 0;
  }
}

// The notice's words broken into lines of at most `width` columns.
std::vector<std::string> wrapped(const std::string& text, int width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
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
    if (probe_ != nullptr) delwin(probe_);
    if (started_) endwin();  // also when a child has the terminal: the screen is still ours
  }

  void draw(const Screen& screen) override {
    start();
    last_ = &screen;  // also when too small, so that enlarging the terminal shows it
    if (too_small()) {
      show_too_small();
      return;
    }
    if (screen.generation() != drawn_generation_ || dirty_) {
      follow_foreign(screen);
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
    bool maybe_at_end = false;
    for (;;) {
      if (g_signal) {
        signal_ = g_signal;
        return key::kHangup;
      }
      long left = deadline < 0 ? -1 : deadline - now_ms();
      if (deadline >= 0 && left < 0) left = 0;
      // Wake now and then to notice a hang-up or a signal even while waiting for ever.
      int wait = left < 0 || left > 250 ? 250 : static_cast<int>(left);
      timeout(maybe_at_end ? 0 : wait);
      wint_t ch = 0;
      int rc = get_wch(&ch);
      if (rc == ERR) {
        if (g_signal) continue;
        if (int gone = input_gone()) return gone;
        // Input that is always ready but never yields a key is at its end (a file, /dev/null).
        if (input_ready()) {
          if (maybe_at_end) return key::kInputEnded;
          maybe_at_end = true;
          continue;
        }
        maybe_at_end = false;
        if (deadline >= 0 && now_ms() >= deadline) return key::kNone;
        continue;
      }
      maybe_at_end = false;
      int k;
      if (rc != KEY_CODE_YES && ch == 27) {
        k = escape_sequence();
        if (k == key::kNone) continue;  // a sequence that is no key of ours, read whole
      } else if (rc != KEY_CODE_YES && ch == 12) {
        repaint();  // Ctrl-L
        continue;
      } else {
        k = translate(ch, rc == KEY_CODE_YES);
      }
      if (k == key::kResize) {
        repaint();
        continue;
      }
      if (k == key::kNone) continue;
      if (too_small()) {
        // Keys typed at the size notice are not meant for a screen, but they may leave.
        if (k == 'q' || k == 'Q' || k == key::kEsc || k == 3) return key::kLeave;
        continue;
      }
      return k;
    }
  }

  void bell() override {
    start();
    beep();
  }

  // The child writes on the screen the program shows, as on a console: the terminal's modes
  // are handed back, the screen is neither left nor repainted afterwards.
  void suspend() override {
    if (!started_ || suspended_) return;
    def_prog_mode();
    curs_set(1);
    reset_shell_mode();
    suspended_ = true;
  }

  void resume() override {
    if (!started_ || !suspended_) return;
    reset_prog_mode();
    suspended_ = false;
    // Where the child left the cursor and its colours is unknown: set both.
    if (const char* sgr0 = tigetstr("sgr0"); sgr0 != nullptr && sgr0 != reinterpret_cast<char*>(-1))
      putp(sgr0);
    mvcur(-1, -1, 0, 0);
    if (too_small()) dirty_ = true;
  }

  bool has_color() const override {
    if (started_) return has_colors();
    // Asked before the screen is taken over: read the terminal's description only.
    return terminal_colors() >= 8;
  }

  int caught_signal() const override { return signal_; }

 private:
  void start() {
    if (started_) return;
    started_ = true;
    // The frames are sent as UTF-8 only where the locale says the terminal reads it;
    // elsewhere they use the terminal's line-drawing set.
    std::setlocale(LC_ALL, "");
    utf8_ = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
    catch_end_signals();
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

  // Everything drawn again from the model, as after a resize or Ctrl-L.
  void repaint() {
    dirty_ = true;
    clear();
    clearok(curscr, TRUE);
    if (last_)
      draw(*last_);
    else if (too_small())
      show_too_small();
    else
      refresh();
  }

  // The rest of a sequence that began with Esc. Esc alone (nothing follows at once: curses
  // has waited for the rest already) is the Esc key; a sequence is read whole and gives its
  // key when it is a well-known one, otherwise nothing.
  int escape_sequence() {
    wint_t c = 0;
    int rc = next_char(0, &c);
    if (rc == ERR) return key::kEsc;
    if (rc == KEY_CODE_YES) {
      ungetch(static_cast<int>(c));
      return key::kEsc;
    }
    if (c == 27) {
      unget_wch(c);
      return key::kEsc;
    }
    if (c == 'O') {
      if (next_char(kSequenceMs, &c) != OK) return key::kNone;
      return ss3_key(c);
    }
    if (c != '[') return key::kNone;  // Alt and a character
    std::string params;
    for (;;) {
      rc = next_char(kSequenceMs, &c);
      if (rc == ERR) return key::kNone;
      if (rc == KEY_CODE_YES) {
        ungetch(static_cast<int>(c));
        return key::kNone;
      }
      if (params.empty() && c == '[') {
        // The Linux console's F1 to F5: ESC [ [ A to E.
        if (next_char(kSequenceMs, &c) != OK) return key::kNone;
        return c >= 'A' && c <= 'E' ? key::fkey(1 + static_cast<int>(c - 'A')) : key::kNone;
      }
      if (c >= 0x20 && c <= 0x3f) {
        if (params.size() < 32) params += static_cast<char>(c);
        continue;
      }
      if (c >= 0x40 && c <= 0x7e) return csi_key(params, c);
      // Not a sequence after all: what came is typed input.
      unget_wch(c);
      return key::kNone;
    }
  }

  static int next_char(int wait_ms, wint_t* c) {
    timeout(wait_ms);
    return get_wch(c);
  }

  bool too_small() const { return LINES < kRows || COLS < kCols; }

  void show_too_small() {
    erase();
    const std::string said[] = {"Tavimo needs a terminal of at least 80x25; this one is " +
                                    std::to_string(COLS) + "x" + std::to_string(LINES) + ".",
                                "Enlarge the window, or press q or Esc to leave."};
    int row = 0;
    for (const std::string& text : said) {
      for (const std::string& line : wrapped(text, COLS > 0 ? COLS : 1)) {
        if (row >= LINES) break;
        mvaddnstr(row++, 0, line.c_str(), COLS > 0 ? COLS : 0);
      }
    }
    refresh();
    dirty_ = true;
  }

  // key::kHangup when the terminal hung up, key::kInputEnded when there is no input at all;
  // otherwise 0.
  static int input_gone() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) < 0) return 0;
    if (p.revents & POLLNVAL) return key::kInputEnded;
    if (p.revents & (POLLHUP | POLLERR)) return key::kHangup;
    return 0;
  }

  static bool input_ready() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
  }

  void put_cell(int r, int c, const Cell& cell) {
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
    wchar_t wc[2] = {static_cast<wchar_t>(cell.ch), 0};
    if (!utf8_ && cell.ch >= 128) {
      if (chtype acs = line_drawing(cell.ch)) {
        mvaddch(r, c, acs | a | COLOR_PAIR(pair));
        return;
      }
      // What the locale's own character set cannot hold is shown as a question mark.
      char mb[MB_LEN_MAX];
      std::mbstate_t st{};
      if (std::wcrtomb(mb, wc[0], &st) == static_cast<size_t>(-1)) wc[0] = L'?';
    }
    // A character the terminal would draw wider or narrower than one cell shifts the rest of
    // the row; show it as a question mark instead.
    if (cell.ch < 32 || wcwidth(wc[0]) != 1) wc[0] = L'?';
    cchar_t cc;
    setcchar(&cc, wc, a, pair, nullptr);
    mvadd_wch(r, c, &cc);
  }

  // What a child wrote stays until the program writes those cells (Screen::mark_foreign).
  // Before drawing: repeat the model's scrolls on the terminal, and make curses send the
  // cells the program has written since, even where they equal what it believes is shown.
  void follow_foreign(const Screen& screen) {
    if (dirty_) {
      shows_foreign_.fill(false);
      any_foreign_ = false;
      foreign_epoch_ = screen.foreign_epoch();
      return;
    }
    if (screen.foreign_epoch() != foreign_epoch_) {
      foreign_epoch_ = screen.foreign_epoch();
      shows_foreign_.fill(true);
      any_foreign_ = true;
    }
    if (!any_foreign_) return;
    for (const Screen::RowScroll& s : screen.foreign_scrolls()) {
      if (s.generation <= drawn_generation_) continue;
      if (!scroll_rows(s.top, s.bottom, s.n)) {
        // The terminal cannot scroll a region: show the model as it is.
        dirty_ = true;
        clearok(curscr, TRUE);
        shows_foreign_.fill(false);
        any_foreign_ = false;
        return;
      }
      auto was = shows_foreign_;
      for (int r = s.top; r <= s.bottom; ++r) {
        int from = r + s.n;
        for (int c = 0; c < kCols; ++c)
          shows_foreign_[r * kCols + c] =
              from >= s.top && from <= s.bottom && was[from * kCols + c];
      }
    }
    any_foreign_ = false;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        bool& shows = shows_foreign_[r * kCols + c];
        if (shows && !screen.foreign(r, c)) {
          forget_cell(r, c);
          shows = false;
        }
        any_foreign_ |= shows;
      }
    }
  }

  // Scrolls rows top..bottom of the terminal up by n (down when negative), and curses' copy of
  // what the terminal shows with them.
  bool scroll_rows(int top, int bottom, int n) {
    const char* csr = tigetstr("csr");
    const char* step = tigetstr(n > 0 ? "ind" : "ri");
    auto missing = [](const char* cap) {
      return cap == nullptr || cap == reinterpret_cast<const char*>(-1);
    };
    if (missing(csr) || missing(step)) return false;
    putp(tiparm(csr, top, bottom));
    mvcur(-1, -1, n > 0 ? bottom : top, 0);
    for (int i = 0; i < (n > 0 ? n : -n); ++i) putp(step);
    putp(tiparm(csr, 0, LINES - 1));
    mvcur(-1, -1, 0, 0);
    scrollok(curscr, TRUE);
    wsetscrreg(curscr, top, bottom);
    wscrl(curscr, n);
    wsetscrreg(curscr, 0, LINES - 1);
    scrollok(curscr, FALSE);
    return true;
  }

  // Makes curses send cell r, c at the next refresh whatever it believes the terminal shows.
  void forget_cell(int r, int c) {
    if (probe_ == nullptr) probe_ = newwin(1, 1, 0, 0);
    if (probe_ == nullptr) return;
    mvwin(probe_, r, c);
    wredrawln(probe_, 0, 1);
  }

  std::array<bool, kRows * kCols> shows_foreign_{};
  bool any_foreign_ = false;
  unsigned long foreign_epoch_ = 0;
  WINDOW* probe_ = nullptr;

  static constexpr int kSequenceMs = 25;  // the rest of a sequence arrives with its start

  bool started_ = false;
  bool suspended_ = false;
  bool dirty_ = true;
  bool utf8_ = true;
  int signal_ = 0;
  unsigned long drawn_generation_ = ~0UL;
  std::array<Cell, kRows * kCols> shown_{};  // what curses was last given
  const Screen* last_ = nullptr;
};

}  // namespace

std::unique_ptr<Terminal> make_curses_terminal() {
  return std::make_unique<CursesTerminal>();
}

}  // namespace tavimo
