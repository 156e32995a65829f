// Placeholder until this screen is built.
#include "directory/printjob.hh"

namespace tavimo {
bool print_job(Session&, int, int, const std::function<void()>&) { return false; }
}  // namespace tavimo
