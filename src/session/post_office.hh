// Where the session finds its files: the post-office folder (user table and index) and the
// user's own settings file.
#pragma once

#include <string>

namespace tavimo {

class Env;
struct Session;

// The environment variable that names the post-office folder.
inline constexpr const char* kOfficeVariable = "TAVIMO_OFFICE";

// Picks the settings file (mailback.mem in the folder the program was started from, or in
// $HOME when that folder is not writable) into `s.settings_file`, then makes the post-office
// folder current: `office` when given (the option), else $TAVIMO_OFFICE, else the folder
// stays. Ends the program with one line when that folder cannot be entered.
void enter_post_office(Session& s, const std::string& office);

// Ends the program with one plain line when the current folder holds nothing under the user
// table's name, saying where it looked and how to name the post office. (A table that is
// there but cannot be opened is the open error's to report.)
void need_user_table(Session& s);

}  // namespace tavimo
