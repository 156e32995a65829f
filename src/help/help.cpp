// Placeholder until this screen is built.
#include "help/help.hh"

namespace tavimo {
void HELP(Session&, const std::string&, int, const std::string&) {}
void install_help(Session&) {}
}  // namespace tavimo
