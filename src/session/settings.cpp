// Placeholder until this screen is built.
#include "session/settings.hh"

namespace tavimo {
void load_settings(Session&) {}
void save_settings(Session&) {}
void apply_function_keys(Session&) {}
void DEFFUNC(Session&) {}
void SETSTUFF(Session&) {}
}  // namespace tavimo
