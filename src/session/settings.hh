// The twelve saved settings in mailback.mem, and their two screens.
#pragma once

namespace tavimo {

struct Session;

// Loads the settings file (Session::settings_file) when it exists (each stored setting takes
// its value; the others keep theirs).
void load_settings(Session& s);
// Replaces the settings file with the twelve settings; a failure is said in an alert that
// offers to retry, and the session goes on.
void save_settings(Session& s);
// F2..F9 type the expansions of FUNC02BK..FUNC09BK; one that cannot be evaluated types
// nothing.
void apply_function_keys(Session& s);

void DEFFUNC(Session& s);
void SETSTUFF(Session& s);

}  // namespace tavimo
