/*
 * Wires the runtime's parts together and supplies what they ask back for: the running procedure's
 * name for error reports, and names for expressions. A failure outside any procedure is reported
 * as "<startup>". Names resolve to session variables before fields of the open table.
 */
#include "runtime/runtime.hh"

#include <cmath>

namespace tavimo {

Runtime::Runtime(Env& e, Terminal& t)
    : env(e),
      term(t),
      kb(term, screen),
      files(env, errors),
      table(files, errors, fallback, table_settings),
      printer(env),
      out(screen, term, colors, printer, kb, errors) {
  // File failures are reported against the procedure that was running.
  auto where = [this] {
    // Runs at each call, so the name is that of the failure's moment.
    const std::string& proc = kb.current_proc();
    return ErrorWhere{proc.empty() ? "<startup>" : proc, 0};
  };
  files.where = where;
  table.set_where(where);
}

void Runtime::tone(int, int ticks) {
  term.bell();
  term.draw(screen);
  // 18 ticks give 989 ms.
  if (ticks > 0) env.sleep_ms(static_cast<int>(std::lround(ticks * 1000.0 / 18.2)));
}

ExprContext Runtime::expr_context(const NameScope& n) {
  const std::string& proc = kb.current_proc();
  return ExprContext{
      n,   functions, *errors, ErrorWhere{proc.empty() ? "<startup>" : proc, 0}, set.british_dates,
      &env};
}

std::optional<Value> Runtime::Names::lookup(const std::string& n) const {
  if (rt_.variables) {
    if (auto v = rt_.variables->lookup(n)) return v;
  }
  if (rt_.table.is_open() && rt_.table.has_field(n)) return Value(rt_.table.get(n));
  return std::nullopt;
}

}  // namespace tavimo
