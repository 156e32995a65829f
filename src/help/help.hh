// Context help on F1 and the run-time error reporter, installed into the runtime at start-up.
#pragma once

#include <string>

namespace tavimo {

struct Session;

// HELP: chooses the help by procedure and field name.
void HELP(Session& s, const std::string& proc, int line, const std::string& var);
// Binds F1 to HELP and makes the reporter the runtime's error handler.
void install_help(Session& s);

}  // namespace tavimo
