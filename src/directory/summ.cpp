// Placeholder until this screen is built.
#include "directory/summ.hh"

namespace tavimo {
void SUMM(Session&) {}
}  // namespace tavimo
