// Placeholder until this screen is built.
#include "directory/userdb.hh"

namespace tavimo {
void PACK(Session&) {}
void REINDEX(Session&) {}
}  // namespace tavimo
