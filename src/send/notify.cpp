#include "send/notify.hh"

#include <optional>

#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "session/expansion.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

// The last component of a path, either separator.
std::string base_name(const std::string& path) {
  size_t p = path.find_last_of("/\\");
  return p == std::string::npos ? path : path.substr(p + 1);
}

// The session's names as the notification's expansion sees them: the message body is left
// out, so that nothing the sender typed can become part of the recipient's command line.
class NotifyScope : public NameScope {
 public:
  explicit NotifyScope(const NameScope* inner) : inner_(inner) {}
  std::optional<Value> lookup(const std::string& n) const override {
    if (n == "BUFFER" || inner_ == nullptr) return std::nullopt;
    return inner_->lookup(n);
  }

 private:
  const NameScope* inner_;
};

class VariablesSwap {
 public:
  VariablesSwap(Runtime& rt, const NameScope* scope) : rt_(rt), saved_(rt.variables) {
    rt_.variables = scope;
  }
  ~VariablesSwap() { rt_.variables = saved_; }

 private:
  Runtime& rt_;
  const NameScope* saved_;
};

// The child writes on the screen as it likes; what it wrote stays until the program's own
// output reaches those cells.
class Suspended {
 public:
  Suspended(Terminal& t, Screen& screen) : t_(t), screen_(screen) { t_.suspend(); }
  ~Suspended() {
    t_.resume();
    screen_.mark_foreign();
  }

 private:
  Terminal& t_;
  Screen& screen_;
};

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

bool may_notify(Session& s) {
  return worth_starting(s.COMSPEC, s.rt.table.get("COMMAND"));
}

void notify_recipient(Session& s, bool swapped) {
  Runtime& rt = s.rt;
  std::string command;
  {
    NotifyScope scope(rt.variables);
    VariablesSwap swap(rt, &scope);
    command = EXPANSION(rt, rt.table.get("COMMAND"));
  }
  if (!worth_starting(s.COMSPEC, command)) return;
  rt.refresh();
  Suspended hand_back(rt.term, rt.screen);
  run_notification(rt.env, s.COMSPEC, command, swapped, trim(s.USERDIR));
  // The command may have changed folders that the next copy walks.
  rt.files.recheck_folders();
}

}  // namespace tavimo
