// The notification that follows a delivered copy or a transferred file: the recipient's own
// command (field COMMAND of the current record, in bracket notation) run through the command
// interpreter on the sender's workstation.
#pragma once

#include <string>
#include <vector>

#include "send/notification_command.hh"

namespace tavimo {

struct Session;

// False when notify_recipient would start nothing for the current record, told without
// expanding its COMMAND (an empty one under the standard shell).
bool may_notify(Session& s);

// Expands the current record's COMMAND and runs it, with the terminal handed back around the
// child so that whatever it writes shows. `swapped` as above; a transfer always swaps, a
// delivered message swaps when the sender has a mail directory.
void notify_recipient(Session& s, bool swapped);

}  // namespace tavimo
