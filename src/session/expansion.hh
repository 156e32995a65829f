// The bracket notation of settings strings and notification commands: "[esc]E" is Escape, E.
#pragma once

#include <string>

#include "runtime/expr/expr.hh"

namespace tavimo {

class Runtime;

// EXPANSION: the text that a string in bracket notation stands for, evaluated over the
// runtime's names; "" when it is not a valid text expression.
std::string EXPANSION(Runtime& rt, const std::string& text);

// EXPANSION that reports nothing: "" also when evaluating the expression fails.
std::string quiet_expansion(Runtime& rt, const std::string& text);

// Registers EXPANSION in rt.functions, so that expressions (the validations of the settings
// forms) can call it; it evaluates over the names of the calling expression, quietly.
void add_expansion_function(Runtime& rt);
void add_expansion_function(FunctionTable& functions);

// EXPANSION over the names, functions and error reporter of `ctx`.
std::string expansion(const std::string& text, ExprContext& ctx);

std::string quiet_expansion(const std::string& text, ExprContext& ctx);

// The expression a text in bracket notation stands for: "[esc]E" gives "[]+esc+[E]".
std::string bracket_expression(const std::string& text);

}  // namespace tavimo
