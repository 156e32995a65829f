// The old-mail browser.
#pragma once

namespace tavimo {

struct Session;

// OLDMAIL: lists every file of the mail directory; read, delete, rename, print.
void OLDMAIL(Session& s);

}  // namespace tavimo
