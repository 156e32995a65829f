#include "runtime/term/keyboard.hh"

#include <chrono>
#include <cmath>

#include "runtime/base/errors.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {

int Keyboard::inkey() {
  return next(0);
}

int Keyboard::inkey(double seconds) {
  if (!(seconds > 0)) return next(-1);
  double ms = std::ceil(seconds * 1000.0);
  return next(ms > 2e9 ? -1 : static_cast<int>(ms));
}

std::string Keyboard::wait_char() {
  int k = wait_key();
  if (!key::has_char(k)) return "";
  char32_t c = static_cast<char32_t>(k);
  return to_utf8(std::u32string_view(&c, 1));
}

void Keyboard::keyboard(std::string_view text) {
  buffer_.clear();
  for (char32_t c : from_utf8(text)) buffer_.push_back(static_cast<int>(c));
}

void Keyboard::set_function_key(int n, std::string text) {
  if (n < 2 || n > 10) return;
  fkeys_[n].clear();
  for (char32_t c : from_utf8(text)) fkeys_[n].push_back(static_cast<int>(c));
}

const std::string& Keyboard::current_proc() const {
  static const std::string kNone;
  return procs_.empty() ? kNone : procs_.back();
}

int Keyboard::next(int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    int k;
    if (!buffer_.empty()) {
      k = buffer_.front();
      buffer_.pop_front();
    } else {
      int wait = timeout_ms;
      if (timeout_ms > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
      }
      // A poll that does not wait shows nothing: a listing that polls after every line would
      // otherwise repaint for every line. Every wait for a key shows the screen first.
      if (timeout_ms != 0) term_.draw(screen_);
      k = term_.read_key(wait);
    }

    if (k == key::kNone) {
      if (timeout_ms < 0) continue;
      return 0;  // the terminal waited out the time left
    }
    if (k == key::kResize) continue;
    if (k == key::kInputEnded) throw ProgramEnd{1, "tavimo: the input ended; the session is over"};
    if (k == key::kLeave)
      throw ProgramEnd{1, "tavimo: left because the terminal is smaller than 80x25"};
    if (k == key::kHangup) {
      if (!on_hangup) throw ProgramEnd{1, ""};
      on_hangup();
      lastkey_ = key::kEsc;
      return key::kEsc;
    }
    if (k == key::kF1 && help_ && !in_help_) {
      struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
      } guard(in_help_);
      // Copies: the handler may push procedures or change READVAR() while it runs.
      std::string proc = current_proc();
      std::string var = readvar_;
      help_(proc, 0, var);
      // The wait goes on, within what is left of its time.
      if (timeout_ms == 0 || (timeout_ms > 0 && Clock::now() >= deadline)) return 0;
      continue;
    }
    if (k <= key::kF2 && k >= key::kF10) {
      int n = 1 - k;
      if (!fkeys_[n].empty()) {
        // The string goes in front of what was already waiting, as if typed now.
        buffer_.insert(buffer_.begin(), fkeys_[n].begin(), fkeys_[n].end());
        continue;
      }
    }
    lastkey_ = k;
    return k;
  }
}

}  // namespace tavimo
