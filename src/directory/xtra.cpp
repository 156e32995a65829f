// Placeholder until this screen is built.
#include "directory/xtra.hh"

namespace tavimo {
void XTRA(Session&) {}
void FINGER(Session&) {}
}  // namespace tavimo
