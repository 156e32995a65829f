// The old-mail browser.
#pragma once

#include <string>

namespace tavimo {

struct Session;

// OLDMAIL: lists every file of the mail directory; read, delete, rename, print.
void OLDMAIL(Session& s);
// ACT: the list's user function; Enter or a letter chooses (1), Esc abandons (0), any other
// key carries on (2).
int ACT(Session& s, int mode, int elem, int pos);

// Sends the file open on `fd` to the console (and so to the printer while printing is on): a
// line end first, each LF as a line end, CR left out, nothing from the first byte 26 on; its
// From line noted when another account wrote it (writer_note.hh).
void type_to_printer(Session& s, int fd);

}  // namespace tavimo
