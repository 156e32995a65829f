// The new-mail reader.
#pragma once

namespace tavimo {

struct Session;

// NEWMAIL: shows the unread messages one at a time, oldest first, then saves or deletes each.
void NEWMAIL(Session& s);
// EXIT_ON_EN: the view's user function; Enter, once the view is idle, ends it with 23.
int EXIT_ON_EN(Session& s, int mode);

}  // namespace tavimo
