// Placeholder until this screen is built.
#include "session/tavimo.hh"

namespace tavimo {
int run_tavimo(int, char**) { return 1; }
}  // namespace tavimo
