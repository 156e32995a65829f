// Maintenance of the user table as a whole: the exclusive-open wait, PACK and REINDEX.
#pragma once

namespace tavimo {

struct Session;

// PACK and REINDEX: wait for exclusive use (giving up on a key), do the work, and leave the
// table open shared with MAILUSER attached, at the top.
void PACK(Session& s);
void REINDEX(Session& s);

}  // namespace tavimo
