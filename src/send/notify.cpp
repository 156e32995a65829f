#include "send/notify.hh"

#include "send/notification_command.hh"

#include <optional>

#include "runtime/runtime.hh"
#include "runtime/text/text.hh"
#include "session/expansion.hh"
#include "session/session.hh"

namespace tavimo {

namespace {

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
