// Placeholder until this screen is built.
#include "send/getuser.hh"

namespace tavimo {
void GETUSER(Session&) {}
}  // namespace tavimo
