// Placeholder until this screen is built.
#include "send/transfer.hh"

namespace tavimo {
void TRANSFER(Session&) {}
}  // namespace tavimo
