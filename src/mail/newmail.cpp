// Placeholder until this screen is built.
#include "mail/newmail.hh"

namespace tavimo {
void NEWMAIL(Session&) {}
int EXIT_ON_EN(Session&, int) { return 0; }
}  // namespace tavimo
