// Placeholder until this screen is built.
#include "send/sendmail.hh"

namespace tavimo {
void SENDMAIL(Session&) {}
}  // namespace tavimo
