// A message whose session ended while it was being written (a hang-up, the end of input, a
// terminating signal) is kept as Unix mail programs keep it: appended to dead.letter in the
// user's home folder.
#pragma once

#include <string>

namespace tavimo {

class Env;

// Appends the composed `text` (soft line breaks as typed), with Unix line ends and an empty
// line after it, to $HOME/dead.letter: created with mode 0600, never through a link, and never
// into a file of another account. What to tell the user: where the text went, or why it
// could not be kept.
std::string keep_dead_letter(Env& env, const std::string& text);

}  // namespace tavimo
