/*
 * Serves keys from a queue that grows at its end while an index moves along it, so keys can still
 * be added between reads.
 */
#include "runtime/term/keys.hh"
#include "runtime/term/screen.hh"
#include "runtime/term/terminal.hh"

namespace tavimo {

void ScriptedTerminal::push_text(std::string_view utf8) {
  for (char32_t c : from_utf8(utf8)) keys_.push_back(static_cast<int>(c));
}

int ScriptedTerminal::read_key(int timeout_ms) {
  if (next_ < keys_.size()) return keys_[next_++];
  return timeout_ms >= 0 ? key::kNone : exhausted_key_;
}

}  // namespace tavimo
