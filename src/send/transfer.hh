// File transfer into another user's mail directory.
#pragma once

namespace tavimo {

struct Session;

// TRANSFER: needs the table positioned on the recipient (GETUSER found it).
void TRANSFER(Session& s);

}  // namespace tavimo
