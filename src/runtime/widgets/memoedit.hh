// The text editor (MEMOEDIT) and the memo helpers HARDCR, MLCOUNT, MEMOLINE. Texts are bytes
// (UTF-8, or code page 437 when not valid UTF-8) with CR LF hard line ends; the editor's own
// soft line breaks are the byte 141 followed by LF, placed only after a complete character so
// that they never collide with the bytes of UTF-8 text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tavimo {

class Runtime;

// The user function: (mode, row, col) -> 0 to let the editor handle the key as usual.
// Mode 0: the editor is idle (no keys waiting); 1: a key it does not handle, text unchanged;
// 2: the same, text changed; 3: starting up.
using MemoUserFn = std::function<int(int mode, int row, int col)>;

struct MemoArgs {
  std::string text;
  int top = 0, left = 0, bottom = 24, right = 79;
  bool editable = true;
  MemoUserFn user_fn;   // empty: none
  int line_length = 0;  // 0: the window width
  int tab_size = 4;
  int line = 1;     // starting text line (1-based; past the end: the last line)
  int col = 0;      // starting text column
  int win_row = 0;  // cursor row within the window
  int win_col = 0;
  // Called with the changed text (soft line breaks kept) when the session ends during the
  // edit (a hang-up, the end of input, a terminating signal), before the end goes on; what it
  // returns, when not empty, is added to the end's message.
  std::function<std::string(const std::string& text)> on_end;
};

// Edits (or, when not editable, shows) the text in the window and returns the text. Ends on
// 23 (F10, Ctrl-W), keeping the text, or Esc, giving back the text unchanged; LASTKEY() tells
// which. F1 reaches the help handler with the procedure name "MEMOEDIT".
std::string memoedit(Runtime& rt, const MemoArgs& args);

// HARDCR: every soft line break (141, LF) becomes CR LF.
std::string hardcr(const std::string& text);
// MLCOUNT and MEMOLINE: the number of lines of the text word-wrapped at `width`, and line n
// (1-based) padded with blanks to `width`.
int mlcount(const std::string& text, int width);
std::string memoline(const std::string& text, int width, int n);
// Every MEMOLINE of the text at once, for walking all lines without wrapping the text again
// for each one.
std::vector<std::string> memolines(const std::string& text, int width);
// The same, one line at a time, without holding them all: for a long text such as the report
// of a send to everybody.
void each_memoline(const std::string& text, int width,
                   const std::function<void(const std::string&)>& f);

}  // namespace tavimo
