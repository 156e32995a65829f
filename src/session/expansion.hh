// The bracket notation of settings strings and notification commands: "[esc]E" is Escape, E.
#pragma once

#include <string>

namespace tavimo {

class Runtime;

// EXPANSION: the text that a string in bracket notation stands for, evaluated over the
// runtime's names; "" when it is not a valid text expression.
std::string EXPANSION(Runtime& rt, const std::string& text);

}  // namespace tavimo
