#include "vterm_driver.hh"

#include "runtime/term/screen.hh"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

namespace tavimo::test {
namespace {

// The monotonic clock keeps deadlines right when the system time is changed. 2 s and 5,000,000 ns
// give 2005.
long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

}  // namespace

// The state libvterm's callbacks reach through their user pointer. A master of -1 means there is
// no terminal to read or write, and exit_status counts only once exited is true.
struct VTerm::Impl {
  int master = -1;
  ::VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  int rows = 25, cols = 80;
  int exit_status = -1;
  bool exited = false;
  bool altscreen = false;
  std::string transcript;

  static int settermprop(VTermProp prop, VTermValue* val, void* user) {
    if (prop == VTERM_PROP_ALTSCREEN) static_cast<Impl*>(user)->altscreen = val->boolean != 0;
    return 1;
  }

  // Used by libvterm for the bytes of a key and by send() for raw ones. The master does not block,
  // so a full terminal gives EAGAIN: wait up to 100 ms for room and try again. Any other error
  // drops the rest of the bytes.
  static void output(const char* s, size_t len, void* user) {
    auto* self = static_cast<Impl*>(user);
    if (self->master < 0) return;
    while (len > 0) {
      ssize_t n = ::write(self->master, s, len);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          pollfd p{self->master, POLLOUT, 0};
          poll(&p, 1, 100);
          continue;
        }
        return;
      }
      s += n;
      len -= static_cast<size_t>(n);
    }
  }
};

namespace {

// A clean environment with the test's additions.
std::vector<std::string> environment(const RunOptions& options) {
  std::vector<std::string> env_strings = {"PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                                          "TERM=xterm-256color", "HOME=/tmp"};
  for (auto& [k, v] : options.env) {
    bool replaced = false;
    // The "=" is part of the comparison, so LANG matches "LANG=C.UTF-8" but not a name that merely
    // begins with LANG. A preset is replaced in place, so no name appears twice.
    for (auto& e : env_strings)
      if (e.compare(0, k.size() + 1, k + "=") == 0) {
        e = k + "=" + v;
        replaced = true;
      }
    if (!replaced) env_strings.push_back(k + "=" + v);
  }
  // Sanitizer settings of the test run reach the child too, unless the test sets its own.
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = ::getenv(keep); v && !options.env.count(keep))
      env_strings.push_back(std::string(keep) + "=" + v);
  return env_strings;
}

std::vector<std::string> arguments(const std::string& binary, const RunOptions& options) {
  // The program is found from the test's directory, before the child changes to its own.
  std::string program = binary;
  // "build/tavimo" gets the current directory put before it. Absolute paths and names without a
  // slash stay as they are.
  if (!program.empty() && program[0] != '/' && program.find('/') != std::string::npos) {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) program = std::string(cwd) + "/" + program;
  }
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
  return argv_strings;
}

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  // The child wrote through a duplicate of this descriptor, which shares its file offset, so
  // reading has to go back to the start first.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

// Output goes to temporary files and not to pipes, so the child cannot block on a full pipe while
// the parent only waits for it to end.
PlainRun run_plain(const std::string& binary, const RunOptions& options) {
  std::vector<std::string> env_strings = environment(options);
  std::vector<std::string> argv_strings = arguments(binary, options);
  char out_name[] = "/tmp/tavimo-out-XXXXXX", err_name[] = "/tmp/tavimo-err-XXXXXX";
  int out = mkstemp(out_name), err = mkstemp(err_name);
  if (out < 0 || err < 0) throw std::runtime_error("mkstemp failed");
  // With the names removed at once, the files vanish when the last descriptor closes, however the
  // test ends.
  unlink(out_name);
  unlink(err_name);
  PlainRun r;
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    setsid();  // no controlling terminal
    // Opened before the namespace and directory change, so the path means what it means to the
    // test.
    int in = open(options.input.empty() ? "/dev/null" : options.input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0) _exit(126);
    if (dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) _exit(126);
    // The namespace comes before chdir, so that cwd is looked up among the mounts the program will
    // see.
    if (options.mount_ns_fd >= 0 && setns(options.mount_ns_fd, CLONE_NEWNS) != 0) _exit(126);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // Groups and gid are set before the uid: once root is given up, the process may no longer
    // change them.
    if (options.gid >= 0) {
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      if (setgroups(groups.size(), groups.data()) != 0 ||
          setgid(static_cast<gid_t>(options.gid)) != 0)
        _exit(126);
    }
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
    // The pointers refer to strings that live until execve replaces the process; both arrays must
    // end in a null pointer.
    std::vector<char*> argv, envp;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // As in a shell, 127 tells that the program could not be started, while 126 above tells that
    // its surroundings could not be set up.
    _exit(127);
  }
  int status = 0;
  // The child is polled every 10 ms for 20 seconds. One that is killed then reports 128 + 9 = 137.
  long deadline = now_ms() + 20000;
  for (;;) {
    pid_t got = waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (now_ms() > deadline) {
      kill(pid, SIGKILL);  // our own child, which hangs
      waitpid(pid, &status, 0);
      break;
    }
    usleep(10 * 1000);
  }
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = read_all(out);
  r.err = read_all(err);
  close(out);
  close(err);
  return r;
}

VTerm::VTerm(const std::string& binary, const RunOptions& options)
    : impl_(std::make_unique<Impl>()) {
  impl_->rows = options.rows;
  impl_->cols = options.cols;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(options.rows);
  ws.ws_col = static_cast<unsigned short>(options.cols);

  std::vector<std::string> env_strings = environment(options);
  std::vector<std::string> argv_strings = arguments(binary, options);

  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
  if (pid == 0) {
    if (options.input == "-") {
      close(STDIN_FILENO);
    } else if (!options.input.empty()) {
      int fd = open(options.input.c_str(), O_RDONLY);
      if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) _exit(126);
      close(fd);
    }
    if (options.mount_ns_fd >= 0 && setns(options.mount_ns_fd, CLONE_NEWNS) != 0) _exit(126);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.gid >= 0) {
      std::vector<gid_t> groups(options.groups.begin(), options.groups.end());
      if (setgroups(groups.size(), groups.data()) != 0 ||
          setgid(static_cast<gid_t>(options.gid)) != 0)
        _exit(126);
    }
    if (options.uid >= 0 && setuid(static_cast<uid_t>(options.uid)) != 0) _exit(126);
    std::vector<char*> argv, envp;
    for (auto& a : argv_strings) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  impl_->master = master;
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  impl_->vt = vterm_new(options.rows, options.cols);
  // A terminal in a locale that is not UTF-8 does not decode UTF-8 either.
  std::string lang = "C.UTF-8";
  for (const auto& e : env_strings)
    if (e.rfind("LANG=", 0) == 0) lang = e.substr(5);
  const bool utf8 = options.utf8_terminal >= 0 ? options.utf8_terminal == 1
                                               : lang.find("UTF-8") != std::string::npos ||
                                                     lang.find("utf8") != std::string::npos;
  vterm_set_utf8(impl_->vt, utf8);
  vterm_output_set_callback(impl_->vt, &Impl::output, impl_.get());
  impl_->screen = vterm_obtain_screen(impl_->vt);
  static VTermScreenCallbacks callbacks{};
  callbacks.settermprop = &Impl::settermprop;
  vterm_screen_set_callbacks(impl_->screen, &callbacks, impl_.get());
  vterm_screen_enable_altscreen(impl_->screen, 1);
  vterm_screen_reset(impl_->screen, 1);
}

const std::string& VTerm::transcript() const {
  return impl_->transcript;
}

VTerm::~VTerm() {
  // running() also collects a child that has already ended, so the signal goes only to a process
  // that is still ours.
  if (pid_ > 0 && running()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (impl_->master >= 0) close(impl_->master);
  if (impl_->vt) vterm_free(impl_->vt);
}

// Waits up to timeout_ms for the first output, then takes all that is there. Every byte from the
// program passes through here, so transcript and screen stay in step.
void VTerm::pump(int timeout_ms) {
  if (impl_->master < 0) return;
  pollfd p{impl_->master, POLLIN, 0};
  int rc = poll(&p, 1, timeout_ms);
  if (rc <= 0) return;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(impl_->master, buf, sizeof buf);
    if (n > 0) {
      impl_->transcript.append(buf, static_cast<size_t>(n));
      vterm_input_write(impl_->vt, buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;  // EAGAIN, EIO once the program has gone, or end of file
  }
}

void VTerm::settle(int quiet_ms) {
  // Output that keeps arriving postpones the end; a program that never stops drawing ends
  // the wait after a few seconds anyway.
  long give_up = now_ms() + 5000;
  while (now_ms() < give_up) {
    pollfd p{impl_->master, POLLIN, 0};
    if (impl_->master < 0 || poll(&p, 1, quiet_ms) <= 0) return;
    pump(0);
    // A hang-up without data makes poll() return at once each time; leaving here keeps the loop
    // from spinning until give_up.
    if (!(p.revents & POLLIN)) return;
  }
}

void VTerm::send(std::string_view bytes) {
  pump(0);
  Impl::output(bytes.data(), bytes.size(), impl_.get());
}

void VTerm::key(std::string_view name) {
  // Pending output may switch the cursor key mode, and libvterm encodes Up as ESC [ A or ESC O A
  // by that mode, so it is read first.
  pump(0);
  static const std::pair<const char*, VTermKey> keys[] = {
      {"Up", VTERM_KEY_UP},
      {"Down", VTERM_KEY_DOWN},
      {"Left", VTERM_KEY_LEFT},
      {"Right", VTERM_KEY_RIGHT},
      {"Home", VTERM_KEY_HOME},
      {"End", VTERM_KEY_END},
      {"PgUp", VTERM_KEY_PAGEUP},
      {"PgDn", VTERM_KEY_PAGEDOWN},
      {"Ins", VTERM_KEY_INS},
      {"Del", VTERM_KEY_DEL},
      {"Enter", VTERM_KEY_ENTER},
      {"Tab", VTERM_KEY_TAB},
      {"Backspace", VTERM_KEY_BACKSPACE},
  };
  for (auto& [n, k] : keys)
    if (name == n) {
      vterm_keyboard_key(impl_->vt, k, VTERM_MOD_NONE);
      return;
    }
  if (name == "Esc") {
    // A lone Esc is told from a sequence by the pause after it.
    vterm_keyboard_key(impl_->vt, VTERM_KEY_ESCAPE, VTERM_MOD_NONE);
    usleep(80 * 1000);
    return;
  }
  if (name.size() >= 2 && name[0] == 'F') {
    // "F10" gives 10. A number outside 1 to 12 falls through to the exception at the end.
    int n = std::stoi(std::string(name.substr(1)));
    if (n >= 1 && n <= 12) {
      vterm_keyboard_key(impl_->vt, static_cast<VTermKey>(VTERM_KEY_FUNCTION(n)), VTERM_MOD_NONE);
      return;
    }
  }
  if (name.size() == 6 && name.substr(0, 5) == "Ctrl-") {
    // Control characters are the low five bits of the letter: W is 0x57, and 0x57 & 0x1f is 0x17.
    char c = static_cast<char>(name[5] & 0x1f);
    send(std::string_view(&c, 1));
    return;
  }
  throw std::invalid_argument("unknown key name: " + std::string(name));
}

std::string VTerm::row(int r) {
  std::string out;
  for (int c = 0; c < impl_->cols; ++c) {
    VTermScreenCell cell{};
    VTermPos pos{r, c};
    vterm_screen_get_cell(impl_->screen, pos, &cell);
    if (cell.width == 0) continue;  // second half of a wide character
    // A cell never written to holds no character. A space stands for it, so text after a gap keeps
    // its place and trailing blanks remain.
    if (cell.chars[0] == 0) {
      out += ' ';
      continue;
    }
    // A cell can hold a base character followed by combining marks; a zero ends the list early.
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
      out += to_utf8(std::u32string(1, static_cast<char32_t>(cell.chars[i])));
  }
  return out;
}

std::string VTerm::screen() {
  std::string out;
  for (int r = 0; r < impl_->rows; ++r) {
    out += row(r);
    out += '\n';
  }
  return out;
}

CellColor VTerm::color(int r, int c) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(impl_->screen, VTermPos{r, c}, &cell);
  CellColor out;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg)) out.fg = cell.fg.indexed.idx;
  if (VTERM_COLOR_IS_INDEXED(&cell.bg)) out.bg = cell.bg.indexed.idx;
  // Tested after the palette index because a default colour may carry an index too, and -1 has to
  // win. An RGB colour sets neither and also stays at -1.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) out.fg = -1;
  if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) out.bg = -1;
  out.underline = cell.attrs.underline != 0;
  out.reverse = cell.attrs.reverse != 0;
  return out;
}

// Reads no new output, as with row(), screen() and color(): wait for the expected text first, or
// the position may be an old one.
int VTerm::cursor_row() {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  return pos.row;
}

int VTerm::cursor_col() {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
  return pos.col;
}

bool VTerm::first_shows(std::string_view text, int r, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    pump(0);
    if ((r >= 0 ? row(r) : screen()).find(text) != std::string::npos) return true;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
  }
}

bool VTerm::wait_for(std::string_view text, int r, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  auto found = [&] { return (r >= 0 ? row(r) : screen()).find(text) != std::string::npos; };
  for (;;) {
    pump(0);
    // A match may be a row the program is about to redraw: one screen's update can reach
    // the terminal in several pieces. What still matches once the output pauses is shown.
    if (found()) {
      long until = now_ms() + 200;
      bool more = false;
      pollfd p{impl_->master, POLLIN, 0};
      while (impl_->master >= 0 && now_ms() < until && poll(&p, 1, 15) > 0 &&
             (p.revents & POLLIN)) {
        pump(0);
        more = true;
      }
      if (!more || found()) return true;
    }
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
  }
}

// Also true at once when the text has not been drawn yet, so a test that means "appeared, then
// went" calls wait_for() first.
bool VTerm::wait_gone(std::string_view text, int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  for (;;) {
    pump(0);
    if (screen().find(text) == std::string::npos) return true;
    long left = deadline - now_ms();
    if (left <= 0) return false;
    pump(static_cast<int>(left < 50 ? left : 50));
  }
}

// Setting the window size makes the kernel send SIGWINCH to the terminal's foreground process
// group. libvterm is resized as well, so that the program's idea of the screen and the one read by
// row() agree.
void VTerm::resize(int rows, int cols) {
  impl_->rows = rows;
  impl_->cols = cols;
  winsize ws{};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  ioctl(impl_->master, TIOCSWINSZ, &ws);
  vterm_set_size(impl_->vt, rows, cols);
}

// The bytes go to libvterm alone: the program does not see them and the transcript does not hold
// them. Earlier output is read first so that it cannot land on top of them.
void VTerm::scribble(std::string_view bytes) {
  pump(0);
  vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

bool VTerm::alternate_screen() {
  pump(0);
  return impl_->altscreen;
}

bool VTerm::line_mode() {
  // On Linux the master side reports the settings of the terminal the program uses, so this works
  // even after the program has ended.
  termios tio{};
  if (impl_->master < 0 || tcgetattr(impl_->master, &tio) != 0) return false;
  return (tio.c_lflag & ICANON) && (tio.c_lflag & ECHO);
}

// Closing the master hangs up the terminal's session. The -1 turns later reads and writes into
// no-ops and keeps the destructor from closing the descriptor twice.
void VTerm::hangup() {
  if (impl_->master >= 0) {
    close(impl_->master);
    impl_->master = -1;
  }
}

// waitpid() hands out an ended child's status only once, so it is stored here for wait_exit() and
// later calls answer from exited.
bool VTerm::running() {
  if (impl_->exited) return false;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    impl_->exited = true;
    impl_->exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return r == 0;
}

int VTerm::wait_exit(int timeout_ms) {
  long deadline = now_ms() + timeout_ms;
  while (running()) {
    if (now_ms() >= deadline) return -1;
    pump(20);  // keep reading, so the program never blocks on a full terminal
  }
  // Takes in what the program wrote just before it ended, so the final screen and transcript can
  // be checked.
  pump(0);
  return impl_->exit_status;
}

::testing::AssertionResult shows(VTerm& t, std::string_view text, int row, int timeout_ms) {
  if (t.wait_for(text, row, timeout_ms)) return ::testing::AssertionSuccess();
  std::ostringstream msg;
  msg << "expected \"" << text << "\"";
  if (row >= 0) msg << " on row " << row;
  msg << "; the screen shows:\n";
  std::string s = t.screen();
  std::istringstream lines(s);
  std::string line;
  // Row numbers are padded to two places, and the closing bar makes trailing blanks visible.
  for (int r = 0; std::getline(lines, line); ++r)
    msg << (r < 10 ? " " : "") << r << "|" << line << "|\n";
  return ::testing::AssertionFailure() << msg.str();
}

}  // namespace tavimo::test
