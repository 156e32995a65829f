// Altering and entering one user of the table.
#pragma once

namespace tavimo {

struct Session;

// ALTER: locks the current record (waiting while another copy holds it), edits it in the
// user form, then deletes it when its NAME was blanked, commits and unlocks.
void ALTER(Session& s);
// ENTER: asks for a new name, refuses one in use, appends a locked record and alters it.
void ENTER(Session& s);

}  // namespace tavimo
