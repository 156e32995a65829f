#include "runtime/term/output.hh"

#include <algorithm>

#include "runtime/base/errors.hh"
#include "runtime/os/printer.hh"
#include "runtime/term/keyboard.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {
namespace {

int char_count(std::string_view utf8) {
  return static_cast<int>(from_utf8(utf8).size());
}

}  // namespace

void Output::screen_char(char32_t c) {
  Screen& s = screen_;
  if (c == U'\a') {
    term_.bell();
    return;
  }
  if (c == U'\r') {
    s.move(s.row(), 0);
    return;
  }
  if (c == U'\n') {
    if (s.row() == kRows - 1) {
      s.scroll(0, 0, kRows - 1, kCols - 1, 1, colors_.standard);
      s.move(kRows - 1, s.col());
    } else {
      s.move(s.row() + 1, s.col());
    }
    return;
  }
  // Column 80 is a valid resting place after a full row, so the wrap waits for the next character:
  // 80 characters on row 24 do not scroll, the 81st does.
  if (s.col() >= kCols) {
    // Wrapping at the right edge works like a line end.
    screen_char(U'\r');
    screen_char(U'\n');
  }
  s.put(s.row(), s.col(), std::u32string_view(&c, 1), colors_.standard);
}

void Output::text(std::string_view utf8) {
  // Most console text (a listing's lines) is plain ASCII: no decoding, no control characters.
  const bool plain = is_plain_ascii(utf8);
  if (console) {
    if (plain)
      screen_plain(utf8);
    else
      screen_text(utf8);
  }
  if (print && !utf8.empty()) {
    to_printer(utf8);
    pcol_ += plain ? static_cast<int>(utf8.size()) : char_count(utf8);
  }
}

void Output::screen_plain(std::string_view ascii) {
  Screen& sc = screen_;
  while (!ascii.empty()) {
    if (sc.col() >= kCols) {
      screen_char(U'\r');
      screen_char(U'\n');
    }
    size_t n = std::min(ascii.size(), size_t(kCols - sc.col()));
    sc.put_ascii(sc.row(), sc.col(), ascii.substr(0, n), colors_.standard);
    ascii.remove_prefix(n);
  }
}

void Output::screen_text(std::string_view utf8) {
  const std::u32string text = decode_text(utf8, U"\a\r\n");
  std::u32string_view rest(text);
  while (!rest.empty()) {
    size_t plain = rest.find_first_of(U"\a\r\n");
    if (plain == 0) {
      screen_char(rest[0]);
      rest.remove_prefix(1);
      continue;
    }
    // A run of plain characters goes on the row in one piece, wrapping as screen_char does.
    Screen& sc = screen_;
    if (sc.col() >= kCols) {
      screen_char(U'\r');
      screen_char(U'\n');
    }
    size_t n = std::min({plain, rest.size(), size_t(kCols - sc.col())});
    sc.put(sc.row(), sc.col(), rest.substr(0, n), colors_.standard);
    rest.remove_prefix(n);
  }
}

void Output::newline() {
  if (console) {
    screen_char(U'\r');
    screen_char(U'\n');
  }
  if (print) {
    to_printer("\r\n");
    ++prow_;
    pcol_ = 0;
  }
}

void Output::cr() {
  if (console) screen_char(U'\r');
  if (print) {
    to_printer("\r");
    pcol_ = 0;
  }
}

void Output::items(std::initializer_list<std::string_view> parts) {
  bool first = true;
  for (std::string_view p : parts) {
    if (!first) text(" ");
    text(p);
    first = false;
  }
}

void Output::printer_bytes(std::string_view bytes) {
  if (print && !bytes.empty()) to_printer(bytes);
}

void Output::say(int row, int col, std::string_view utf8) {
  say(row, col, utf8, colors_.standard);
}

void Output::say(int row, int col, std::string_view utf8, Attr attr) {
  if (!device_printer) {
    screen_.put(row, col, utf8, attr);
    return;
  }
  printer_goto(row, col);
  if (!utf8.empty()) {
    to_printer(utf8);
    pcol_ += char_count(utf8);
  }
}

void Output::printer_goto(int row, int col) {
  std::string moves;
  // Paper cannot go back, so a smaller row starts a new page. From 5,10 to 2,3 this sends a form
  // feed, two line ends and three blanks.
  if (row < prow_) {
    moves += '\f';
    prow_ = 0;
    pcol_ = 0;
  }
  for (; prow_ < row; ++prow_) {
    moves += "\r\n";
    pcol_ = 0;
  }
  if (col < pcol_) {
    moves += '\r';
    pcol_ = 0;
  }
  if (col > pcol_) {
    moves.append(static_cast<size_t>(col - pcol_), ' ');
    pcol_ = col;
  }
  if (!moves.empty()) to_printer(moves);
}

void Output::to_printer(std::string_view bytes) {
  if (!printer_.write(bytes)) retry_printer();
}

void Output::flush_printer() {
  if (!printer_.flush()) retry_printer();
}

void Output::retry_printer() {
  // A command that never started: no retry can help, and the printer's hardware is not to blame.
  PrinterNotRun not_run;
  if (printer_.not_started(&not_run.program, &not_run.reason)) throw not_run;
  // Reports before each new attempt, and flushes what the printer holds, so callers do not pass
  // their bytes again.
  do {
    const std::string& proc = kb_.current_proc();
    const ErrorWhere where{proc.empty() ? "<startup>" : proc, 0};
    if (!errors_->print_error(where.raised())) throw PrintAbandoned{};
  } while (!printer_.flush());
}

}  // namespace tavimo
