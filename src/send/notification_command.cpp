#include "send/notification_command.hh"

#include "runtime/os/env.hh"
#include "runtime/text/text.hh"

namespace tavimo {

namespace {

// The last component of a path, either separator.
std::string base_name(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

}  // namespace

std::string command_interpreter(const std::string& comspec) {
  std::string c = trim(comspec);
  if (c.empty() || lower(c) == "command.com") return "/bin/sh";
  return c;
}

std::vector<std::string> interpreter_argv(const std::string& comspec, const std::string& command) {
  std::string prog = command_interpreter(comspec);
  std::string b = lower(base_name(prog));
  std::string sw = (b == "command.com" || b == "cmd.exe") ? "/c" : "-c";
  return {prog, sw, command};
}

bool worth_starting(const std::string& comspec, const std::string& command) {
  // An empty command does nothing in the standard shell, so its process start is spared (a send
  // to many users then costs no more than writing their files); an interpreter of the user's
  // choice still gets it.
  return !trim(command).empty() || command_interpreter(comspec) != "/bin/sh";
}

void run_notification(Env& env, const std::string& comspec, const std::string& command,
                      bool swapped, const std::string& swapdir) {
  if (!worth_starting(comspec, command)) return;
  // Nothing is swapped out here, so the launcher form and the plain run are the same child.
  (void)swapped;
  (void)swapdir;
  env.run(interpreter_argv(comspec, command));
}

}  // namespace tavimo
