// The keyboard: a type-ahead buffer in front of the Terminal, function-key strings, the help
// key and LASTKEY(). Every wait for input in the program goes through here.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "runtime/term/keys.hh"

namespace tavimo {

class Screen;
class Terminal;

// Called on F1 with the waiting procedure's name (upper case), a line number and READVAR().
using HelpHandler = std::function<void(const std::string& proc, int line, const std::string& var)>;

class Keyboard {
 public:
  Keyboard(Terminal& term, Screen& screen) : term_(term), screen_(screen) {}

  // INKEY(): a waiting key, or 0 when none is waiting. Does not wait.
  int inkey();
  // INKEY(n): waits up to `seconds` for a key (0: for ever); 0 when none came.
  int inkey(double seconds);
  // LASTKEY(): the last key taken by any read.
  int lastkey() const { return lastkey_; }
  void set_lastkey(int k) { lastkey_ = k; }

  // Waits for one key and returns it (the key code).
  int wait_key() { return inkey(0.0); }
  // The "wait" of the xBase console: one key; returns its character as UTF-8, or "" for a
  // key without a character. Echoing is the caller's business.
  std::string wait_char();

  // KEYBOARD: replaces the waiting keys with the characters of `text` (UTF-8).
  void keyboard(std::string_view text);
  // Puts keys in front of / behind the waiting keys.
  void push_back(int k) { buffer_.push_back(k); }
  bool has_waiting() const { return !buffer_.empty(); }
  void clear() { buffer_.clear(); }

  // SET FUNCTION: the text that F2..F10 type (n = 2..10); empty types nothing.
  void set_function_key(int n, std::string text);
  void set_help_handler(HelpHandler h) { help_ = std::move(h); }

  // The procedure stack that F1 reports, and READVAR() of the active form.
  void push_proc(std::string name) { procs_.push_back(std::move(name)); }
  void pop_proc() { procs_.pop_back(); }
  const std::string& current_proc() const;
  void set_readvar(std::string name) { readvar_ = std::move(name); }
  const std::string& readvar() const { return readvar_; }

  // Called when the terminal hangs up; the default ends the program (ProgramEnd).
  std::function<void()> on_hangup;

 private:
  // One raw key from the buffer or the terminal within `timeout_ms` (<0 for ever), with F1,
  // F2..F10 handled; 0 on timeout.
  int next(int timeout_ms);

  Terminal& term_;
  Screen& screen_;
  std::deque<int> buffer_;
  int lastkey_ = 0;
  std::array<std::vector<int>, 11> fkeys_{};
  HelpHandler help_;
  std::vector<std::string> procs_;
  std::string readvar_;
  bool in_help_ = false;
};

// Keeps a procedure name on the keyboard's stack for the scope (what F1 reports).
class ProcScope {
 public:
  ProcScope(Keyboard& kb, std::string name) : kb_(kb) { kb_.push_proc(std::move(name)); }
  ~ProcScope() { kb_.pop_proc(); }
  ProcScope(const ProcScope&) = delete;
  ProcScope& operator=(const ProcScope&) = delete;

 private:
  Keyboard& kb_;
};

}  // namespace tavimo
