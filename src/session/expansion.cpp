/*
 * Connects bracket-notation evaluation to a Runtime: both evaluating wrappers build a context from
 * rt.names() on every call and pass it on.
 */
#include "session/expansion.hh"

#include "runtime/runtime.hh"

namespace tavimo {

std::string EXPANSION(Runtime& rt, const std::string& text) {
  ExprContext ctx = rt.expr_context(rt.names());
  return expansion(text, ctx);
}

std::string quiet_expansion(Runtime& rt, const std::string& text) {
  ExprContext ctx = rt.expr_context(rt.names());
  return quiet_expansion(text, ctx);
}

void add_expansion_function(Runtime& rt) {
  add_expansion_function(rt.functions);
}

}  // namespace tavimo
