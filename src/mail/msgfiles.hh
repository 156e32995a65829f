// Message files and mail directories: the names new messages get, the paths of files in a
// mail directory and of names the user types, and the two directory scans that list a mail
// directory into the session's DIRECTORY array as fixed-width entry lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "runtime/os/env.hh"
#include "runtime/os/listed_file.hh"

namespace tavimo {

struct Session;

// MSGNAME: month letter (A = January .. L = December), day in two digits, seconds since
// midnight rounded half up in five digits (00000 to 86400), then `ext` (".NEW" or ".TMP").
std::string MSGNAME(const LocalTime& t, const std::string& ext);

// The reading whose name is the second after the one made from `t` (past 86400, the first
// second of the next day): where a name that is taken moves on to without waiting.
LocalTime next_second(const LocalTime& t);

// The month, day and second a message name (12 characters, as MSGNAME makes them) stands
// for; false for any other name.
bool name_second(const std::string& name, int* month, int* day, int* second);

class Files;
// `t`, or a later second when the name made from `t` in `maildir` is held by a file written
// before that name's second began (taken ahead by the delivery agent in a burst, or left from
// another year): then each following second until one is free or taken within its own
// second. A clash with a name made from the present clock is left to the caller's retry.
LocalTime past_names_taken_ahead(Files& files, const std::string& maildir, LocalTime t);

// The path of a file in a mail directory: the directory without leading and trailing blanks,
// "\" and the name.
std::string mail_path(const std::string& maildir, const std::string& name);

// TYPEDPATH: the path a name typed into an entry field stands for. Blanks around the entry
// are not part of the name. An entry starting with "\" or "/", or with ":" as its second
// character, is a path used as typed; anything else is placed in the mail directory.
std::string TYPEDPATH(const std::string& entry, const std::string& maildir);

// Entry-line widths.
inline constexpr int kNewLineWidth = 18;  // name 12, size 6
inline constexpr int kOldLineWidth = 38;  // name 13, size 7, date 8, time 8

// SCANNEW lists the new mail ("????????.NEW"), SCANALL every file ("*.*") of the mail
// directory into DIRECTORY, one entry line per file sorted byte by byte, and returns how
// many. Files of zero length last changed more than a minute ago are erased; younger ones are
// left alone and not listed. When more files match than DIRECTORY holds, the lowest lines are
// kept; `*unlisted` (when given) receives how many files were left out, counting names an
// entry line cannot carry (longer than 12 characters, blanks at either end, control
// characters). SCANALL calls `listed` once the directory has been read, before the lines
// are built.
int SCANNEW(Session& s, const std::string& maildir, int* unlisted = nullptr);
int SCANALL(Session& s, const std::string& maildir, int* unlisted = nullptr,
            const std::function<void()>& listed = {});

// The text telling that `n` files (n > 0) are not in the list.
std::string unlisted_text(int n);

// Entry lines count characters as the screen shows them: UTF-8 sequences when the text is
// valid UTF-8, otherwise single bytes.
size_t shown_length(const std::string& s);
// The bytes of the first `n` characters of `s`.
size_t shown_prefix(const std::string& s, size_t n);
// `s` with blanks up to `width` characters.
std::string pad_shown(std::string s, size_t width);

// Listed name: the first 12 characters of an entry line, blanks around removed.
std::string listed_name(const std::string& line);
// Listed size: the number at the start of the text from the 13th character on (leading
// blanks skipped); 0 when it does not start with a digit (a size too wide for its column).
int64_t listed_size(const std::string& line);

// USERDIR is empty or blank: the user has no mail directory.
bool no_mail_directory_set(const Session& s);
// Tells the user that they have no mail directory (rows 23 and 24) and waits for a key.
void no_mail_directory(Session& s);

// USERDIR names a drive that is not mapped to a host directory: tells the user so (row 24),
// waits for a key and returns false.
bool mail_directory_mapped(Session& s);

// The file that the last scan listed under `name` (the name as on disk).
ListedFile listed_file(const Session& s, const std::string& name);
// The listed file `from` now goes by `to` (after the browser renamed it in place).
void relist(Session& s, const std::string& from, const std::string& to);
// Tells the user (row 24) that the entry is no longer the file that was listed, so nothing
// was done, and waits for a key.
void entry_changed(Session& s, const std::string& name);
// A typed path whose drive letter is not mapped to a host directory: says so, naming the
// variable to set, on `row` (cleared first) and returns true.
bool unmapped_drive(Session& s, const std::string& path, int row);

// True while something is at the path: how a reader tells that a message is still there.
bool file_exists(Session& s, const std::string& path);

}  // namespace tavimo
