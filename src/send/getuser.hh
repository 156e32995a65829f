// The lookup of one user by mail name.
#pragma once

namespace tavimo {

struct Session;

// GETUSER: asks for a mail name; afterwards the table's found flag tells whether the user
// was found, and the current record is that user's.
void GETUSER(Session& s);

}  // namespace tavimo
