// The extra-features menu and the refusal screen of read-only sessions.
#pragma once

namespace tavimo {

struct Session;

void XTRA(Session& s);
void FINGER(Session& s);

}  // namespace tavimo
