// Everything the program's screens use of their environment, in one place: the screen model
// and the terminal, the keyboard, output switches, printer, files, the open table, the
// expression facility and the error reporter. Passed by reference; holds no mail logic.
#pragma once

#include <memory>
#include <string>

#include "runtime/base/errors.hh"
#include "runtime/expr/expr.hh"
#include "runtime/os/env.hh"
#include "runtime/os/files.hh"
#include "runtime/os/printer.hh"
#include "runtime/os/readonly.hh"
#include "runtime/table/table.hh"
#include "runtime/term/color.hh"
#include "runtime/term/keyboard.hh"
#include "runtime/term/output.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {

// The SET switches the program uses.
struct Settings {
  bool confirm = false;        // typing past the end of a field does not leave it
  bool british_dates = false;  // dd/mm/yy, else mm/dd/yy
  bool exclusive = false;      // USE opens exclusively
  bool wrap = false;           // menu highlight wraps
  int message_row = -1;        // row of menu messages; -1: none
  bool message_center = false;
  bool cancel = true;  // an interrupt key may stop the program
};

class Runtime {
 public:
  Runtime(Env& env, Terminal& term);
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Env& env;
  Terminal& term;
  Screen screen;
  Keyboard kb;
  ColorSet colors;
  Settings set;
  TableSettings table_settings;
  StopGapErrors stop_gap;
  ErrorHandler* errors = &stop_gap;  // replaced by the reporter at start-up
  Files files;
  ReadOnlyFallback fallback;
  Table table;
  Printer printer;
  Output out;
  FunctionTable functions;
  // Names visible to expressions: the session's variables (set by the session), then the
  // fields of the current record.
  const NameScope* variables = nullptr;

  // Shows the screen model on the terminal now (waits for keys do this themselves).
  void refresh() { term.draw(screen); }
  // TONE: rings the bell and pauses for `ticks` of 1/18.2 s.
  void tone(int hz, int ticks);
  // Positioned text in the standard colour (@ row, col SAY to the screen).
  void say(int row, int col, std::string_view utf8) { out.say(row, col, utf8); }
  void clear() { screen.clear(colors.standard); }
  void clear_eol(int row, int col) { screen.clear_eol(row, col, colors.standard); }
  void clear_eos(int row, int col) { screen.clear_eos(row, col, colors.standard); }
  // The names an expression sees: the session's variables, then the current record's fields.
  const NameScope& names() const { return names_; }
  // An expression context over `names` for the current procedure (keyboard's stack).
  ExprContext expr_context(const NameScope& names);
  // ISCOLOR()
  bool iscolor() const { return term.has_color(); }

 private:
  class Names : public NameScope {
   public:
    explicit Names(const Runtime& rt) : rt_(rt) {}
    std::optional<Value> lookup(const std::string& n) const override;

   private:
    const Runtime& rt_;
  };
  Names names_{*this};
};

}  // namespace tavimo
