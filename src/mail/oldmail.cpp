// Placeholder until this screen is built.
#include "mail/oldmail.hh"

namespace tavimo {
void OLDMAIL(Session&) {}
}  // namespace tavimo
