// Placeholder until this screen is built.
#include "session/expansion.hh"

namespace tavimo {
std::string EXPANSION(Runtime&, const std::string&) {
  return {};
}
}  // namespace tavimo
