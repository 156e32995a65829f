// The printer job: the one sequence by which anything is printed.
#pragma once

#include <functional>

namespace tavimo {

struct Session;

// Waits for the printer (the not-ready message at msg_row, msg_col, the bell; a key gives up),
// switches printer echo on, sends the expanded PRESETBK and PRREPOBK, runs `content`, sends
// CR and form feed, all inside a block that an abandoned printout leaves, and switches echo
// off on every path. Returns false when the user gave up waiting for the printer.
bool print_job(Session& s, int msg_row, int msg_col, const std::function<void()>& content);

}  // namespace tavimo
