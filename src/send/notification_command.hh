// The recipient's notification command as it is run: through the command interpreter that
// COMSPEC names, as a child that is waited for.
#pragma once

#include <string>
#include <vector>

namespace tavimo {

class Env;

// The command interpreter for COMSPEC: COMSPEC itself, except that the DOS default
// "command.com" (or an empty value) stands for /bin/sh.
std::string command_interpreter(const std::string& comspec);

// The argument vector that runs `command` through the interpreter: its switch is "/c" for
// command.com and cmd.exe, "-c" for every other.
std::vector<std::string> interpreter_argv(const std::string& comspec, const std::string& command);

// False for a command that would do nothing: an empty one under the standard shell.
bool worth_starting(const std::string& comspec, const std::string& command);

// Runs the expanded command as a child and waits for it; its result is of no interest.
// `swapped` is the launcher form (_SPAWNLPO, swap directory `swapdir`) rather than the plain
// run; on this platform both are an ordinary child that is waited for.
void run_notification(Env& env, const std::string& comspec, const std::string& command,
                      bool swapped, const std::string& swapdir);

}  // namespace tavimo
