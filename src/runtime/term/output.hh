// Console and positioned output with the three output switches: console to the screen,
// printer echo of console output, and positioned output to the printer ("device").
#pragma once

#include <string>
#include <string_view>

#include "runtime/term/color.hh"

namespace tavimo {

class ErrorHandler;
class Keyboard;
class Printer;
class Screen;
class Terminal;

class Output {
 public:
  // `errors` is followed as it changes: the reporter replaces the stop-gap at start-up.
  Output(Screen& screen, Terminal& term, const ColorSet& colors, Printer& printer, Keyboard& kb,
         ErrorHandler* const& errors)
      : screen_(screen),
        term_(term),
        colors_(colors),
        printer_(printer),
        kb_(kb),
        errors_(errors) {}

  // Console output (? and ??): text at the cursor, on the screen when console is on (line
  // wrap at column 80 scrolls like a line end), copied to the printer when print is on.
  // Character 7 in the text rings the bell instead of being shown.
  void text(std::string_view utf8);
  // A line end: CR LF to the printer; on the screen the cursor goes to column 0 of the next
  // row, scrolling the screen up when it is on row 24.
  void newline();
  // A carriage return alone: column 0 of the current row.
  void cr();
  // Items with one blank between them (QOUT of a list).
  void items(std::initializer_list<std::string_view> parts);
  // Raw bytes to the printer only (control strings, file copies), when print is on.
  void printer_bytes(std::string_view bytes);
  // Sends what the printer still holds of the job, with the failures reported as for any
  // printer output.
  void flush_printer();

  // Positioned output (@ row, col SAY): to the screen in the standard colour, or to the
  // printer when the device is the printer.
  void say(int row, int col, std::string_view utf8);
  void say(int row, int col, std::string_view utf8, Attr attr);

  bool console = true;
  bool print = false;
  bool device_printer = false;

 private:
  // Sends to the printer, reporting failures to the error reporter (retried while it says
  // so; PrintAbandoned when given up).
  void to_printer(std::string_view bytes);
  // After a failed send: the error report, and the held output sent again while it says so.
  void retry_printer();
  // Moves the printer's head to row, col for positioned output (new page when going back).
  void printer_goto(int row, int col);
  void screen_char(char32_t c);
  // Console text on the screen: any text, or printable ASCII only (is_plain_ascii).
  void screen_text(std::string_view utf8);
  void screen_plain(std::string_view ascii);
  Screen& screen_;
  Terminal& term_;
  const ColorSet& colors_;
  Printer& printer_;
  Keyboard& kb_;
  ErrorHandler* const& errors_;
  int prow_ = 0, pcol_ = 0;  // where positioned and console output left the printer's head
};

}  // namespace tavimo
