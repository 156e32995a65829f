// The new-mail reader.
#pragma once

#include <string>

#include "runtime/os/listed_file.hh"

namespace tavimo {

struct Session;

// NEWMAIL: shows the unread messages one at a time, oldest first, then saves or deletes each.
void NEWMAIL(Session& s);
// The keys that answer the message in view: R (reply), A (reply to all), F (forward).
bool is_answer_key(int key);
// EXIT_ON_EN: the view's user function; Enter, once the view is idle, ends it with 23.
int EXIT_ON_EN(Session& s, int mode);

// Takes the listed file in (take_in.hh) and shows it in the full-screen view-only window with
// `help` on row 24, its From line noted when another account wrote it (writer_note.hh);
// Enter (through EXIT_ON_EN), F10, Ctrl-W or Esc end it, LASTKEY() telling which. A file
// that cannot be read shows as an empty view. When the name no longer holds the listed file
// (or holds something that is not a regular file) nothing is shown and the result is false.
// With `answer` given, the answer keys (R, A, F in either case) end the view too: `*answer`
// is then that key and `*text` the message as read, else `*answer` is 0.
bool view_message(Session& s, ListedFile& file, const std::string& help, char* answer = nullptr,
                  std::string* text = nullptr);

// The largest message the view shows.
inline constexpr long kMaxShown = 32768;
inline constexpr const char* kTooLong = "This message is too long to display (>32768 characters).";

}  // namespace tavimo
