// Start-up: the session variables, the settings in effect, the user table and its index, the
// announcement of new mail; and TAVIMO, the whole run.
#pragma once

#include <optional>
#include <string>

namespace tavimo {

class Env;
struct Session;

// The run: START, CHECKMAIL, then (unless the argument begins with "check") the title screen
// and the main menu. Ends by throwing ProgramEnd.
void TAVIMO(Session& s, const std::optional<std::string>& P1);

// INITVAR, SETUP and GETDATA.
void START(Session& s);
// USER from MAILID (the program ends without one), COMSPEC, ACCESS, USERDIR, the settings.
void INITVAR(Session& s);
// Colours, confirm, date style, deleted records hidden, shared opens, F2..F10, menu
// messages on row 24 centred, soft search, menu wrap, no interrupt key.
void SETUP(Session& s);
// Opens MAILDATA shared (waiting while it is refused), attaches MAILUSER (or offers to
// rebuild it) and records ACCESS.
void GETDATA(Session& s);
// Finds the user's record and sets USERDIR (false without a record), then checks that the
// account may read that mail directory.
bool own_record(Session& s);
// True when the user's mail directory holds a file with the extension NEW.
bool new_mail_waits(Session& s);
// Finds the user's record, sets USERDIR, checks that the account may read that mail
// directory, announces new mail and offers the reader.
void CHECKMAIL(Session& s);

// The title screen's pause: returns once the seconds clock differs from its first reading by
// two or more (either way, so passing midnight ends it too). Reads no keys.
void title_wait(Env& env);

}  // namespace tavimo
