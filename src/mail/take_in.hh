// A message the session takes in (reads, saves or renames) becomes the user's own, so that
// nobody else can change it afterwards: a file another account wrote is made anew as this
// account's, under its name, with its modification time and rights for this account alone.
#pragma once

#include "runtime/os/listed_file.hh"

namespace tavimo {

struct Session;

// Takes the listed file in; `*file` (and the session's listing) then name the new file. A
// From line its writer could not claim keeps its note (writer_note.hh) in the new file.
// false when the file stays as it was: it is this account's already, it is no longer the
// listed file, or it could not be made anew (a full disk, a folder this account may not
// write).
bool take_in(Session& s, ListedFile* file);

// The note (Env::set_note) that names the account that wrote a file taken in, where the file
// system keeps notes; believed only on a file of the mail directory's own account.
inline constexpr const char* kWriterAttribute = "tavimo.writer";

}  // namespace tavimo
