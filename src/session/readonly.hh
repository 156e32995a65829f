// The read-only fallback as start-up drives it: armed just before the user table is opened,
// reported into ACCESS once the index is attached (or found missing).
#pragma once

#include <string>

namespace tavimo {

struct Session;

// Arms the fallback.
void _TRYREADO(Session& s);
// Writes "RO" (the fallback is still armed: some open was retried read-only) or "RW" into
// `*access` and disarms; with no variable it only disarms.
void _TESTREADO(Session& s, std::string* access = nullptr);

}  // namespace tavimo
