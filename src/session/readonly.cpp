/*
 * Passes start-up's calls on to the runtime's fallback object, which holds the armed state.
 */
#include "session/readonly.hh"

#include "session/session.hh"

namespace tavimo {

void _TRYREADO(Session& s) {
  s.rt.fallback.arm();
}

void _TESTREADO(Session& s, std::string* access) {
  if (access == nullptr) {
    s.rt.fallback.disarm();
    return;
  }
  *access = s.rt.fallback.report();
}

}  // namespace tavimo
